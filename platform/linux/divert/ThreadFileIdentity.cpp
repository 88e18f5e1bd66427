#include "platform/linux/divert/ThreadFileIdentity.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace vorlane::platform {
namespace {

// The group of a user without an entry in the user database: one that gives nothing.
constexpr gid_t kNoGroup = 65534;
// The capabilities that pass over file permissions: while the thread acts for a user, it has none.
constexpr int kFileCapabilities[] = {CAP_CHOWN,  CAP_DAC_OVERRIDE,    CAP_DAC_READ_SEARCH, CAP_FOWNER,
                                     CAP_FSETID, CAP_LINUX_IMMUTABLE, CAP_MAC_OVERRIDE,    CAP_MKNOD};

// The user's primary group and supplementary groups, from the user database.
std::pair<gid_t, std::vector<gid_t>> groupsOf(uid_t user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(static_cast<std::size_t>(size > 0 ? size : 16384), '\0');
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) return {kNoGroup, {}};
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return {found->pw_gid, groups};
}

// The thread's own file-system ids: setfsuid and setfsgid answer the one they replace, and
// asked for an id that cannot be (-1) they change nothing.
uid_t fileUser() { return static_cast<uid_t>(::syscall(SYS_setfsuid, -1)); }
gid_t fileGroup() { return static_cast<gid_t>(::syscall(SYS_setfsgid, -1)); }

}  // namespace

ThreadFileIdentity::ThreadFileIdentity(std::uint32_t user) {
    fsuid_ = fileUser();
    fsgid_ = fileGroup();
    if (fsuid_ == user && fsuid_ != 0) {
        taken_ = true;  // the thread is the user already (a daemon run as that user)
        return;
    }
    if (user == 0) {
        // Root's own rules: looked at as the daemon is.
        taken_ = fsuid_ == 0;
        return;
    }
    const int count = static_cast<int>(::syscall(SYS_getgroups, 0, nullptr));
    groups_.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && ::syscall(SYS_getgroups, count, groups_.data()) != count) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (int i = 0; i < 2; ++i) {
        capabilities_.effective[i] = data[i].effective;
        capabilities_.permitted[i] = data[i].permitted;
        capabilities_.inheritable[i] = data[i].inheritable;
    }
    const auto [group, groups] = groupsOf(user);
    changed_ = true;
    // The groups first, while the thread may still change them.
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) {
        restore();
        return;
    }
    ::syscall(SYS_setfsgid, group);
    if (fileGroup() != group) {
        restore();
        return;
    }
    for (const int capability : kFileCapabilities)
        data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    if (::syscall(SYS_capset, &header, data) != 0) {
        restore();
        return;
    }
    ::syscall(SYS_setfsuid, user);
    if (fileUser() != user) {
        restore();
        return;
    }
    taken_ = true;
}

ThreadFileIdentity::~ThreadFileIdentity() {
    if (changed_) restore();
}

void ThreadFileIdentity::restore() {
    // The user first: going back to root's raises the file capabilities the permitted set holds,
    // and the set is then put back exactly as it was.
    ::syscall(SYS_setfsuid, fsuid_);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    for (int i = 0; i < 2; ++i) {
        data[i].effective = capabilities_.effective[i];
        data[i].permitted = capabilities_.permitted[i];
        data[i].inheritable = capabilities_.inheritable[i];
    }
    ::syscall(SYS_capset, &header, data);
    ::syscall(SYS_setfsgid, fsgid_);
    ::syscall(SYS_setgroups, groups_.size(), groups_.data());
    changed_ = false;
    taken_ = false;
}

}  // namespace vorlane::platform
