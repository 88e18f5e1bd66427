#include "platform/linux/RootedOpen.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorlane::platform {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMostLinks = 40;
constexpr std::size_t kLongestLink = 4096;

bool sameFile(int first, int second) {
    struct stat a {}, b {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names of a path, last first (the walk takes them from the back).
void pushNames(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        const auto slash = path.find('/', at);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

UniqueFd walk(int root, const std::string& name) {
    UniqueFd current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> pending;
    pushNames(name, pending);
    int links = 0;
    while (current && !pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        if (next == ".") continue;
        if (next == "..") {
            // Never above the root.
            if (!sameFile(current.get(), root)) current = UniqueFd(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        UniqueFd opened(::openat(current.get(), next.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!opened || ::fstat(opened.get(), &status) != 0) return {};
        if (!S_ISLNK(status.st_mode)) {
            // A name below something that is no folder is none.
            if (!pending.empty() && !S_ISDIR(status.st_mode)) return {};
            current = std::move(opened);
            continue;
        }
        char target[kLongestLink];
        const ssize_t length = ::readlinkat(opened.get(), "", target, sizeof target);
        struct statfs system {};
        if (++links > kMostLinks || length <= 0 || static_cast<std::size_t>(length) >= sizeof target ||
            ::fstatfs(opened.get(), &system) != 0)
            return {};
        const std::string text(target, static_cast<std::size_t>(length));
        // A link of /proc may be one of the kernel's own (a process's files, its root, its
        // namespaces), which lead where no name does: refused, as RESOLVE_NO_MAGICLINKS refuses
        // them. Those read as a path from the machine's root, or as "KIND:[NUMBER]"; the
        // others of /proc ("self", "mounts") name a folder of /proc itself.
        if (system.f_type == PROC_SUPER_MAGIC && (text.front() == '/' || text.find(':') != std::string::npos)) return {};
        if (text.front() == '/') current = UniqueFd(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        pushNames(text, pending);
    }
    return current;
}

// How often a walk the kernel gave up for a race is asked for again.
constexpr int kRacedWalks = 8;

}  // namespace

UniqueFd openInRoot(int root, const std::string& name, bool byHand) {
    if (!byHand) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        // The kernel gives up a walk through ".." that a rename or a mount anywhere on the
        // machine raced (EAGAIN): asked again, and past a few races, walked by hand.
        for (int attempt = 0; attempt < kRacedWalks; ++attempt) {
            UniqueFd file(static_cast<int>(::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how)));
            if (file) return file;
            if (errno == EAGAIN) continue;
            if (errno != ENOSYS && errno != EPERM) return file;
            break;
        }
    }
    return walk(root, name);
}

}  // namespace vorlane::platform
