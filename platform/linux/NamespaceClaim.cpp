#include "platform/linux/NamespaceClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PrivateFolder.h"

namespace vorlane::platform {
namespace {

// How often a take starts again because the file it locked was let go of meanwhile.
constexpr int kAttempts = 8;
// The claims folder's parent, where this makes it: open to others for passage, whatever the umask
// (the control socket lies beside the claims).
constexpr mode_t kParentMode = 0755;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The file's name for the calling thread's network namespace: its device and inode, which stay
// the same for as long as the namespace lives.
std::variant<std::string, NamespaceClaim::Failed> nameOfNamespace() {
    struct stat network {};
    if (::stat("/proc/thread-self/ns/net", &network) != 0)
        return NamespaceClaim::Failed{systemError("cannot tell the network namespace")};
    return "net-" + std::to_string(major(network.st_dev)) + "-" + std::to_string(minor(network.st_dev)) + "-" +
           std::to_string(network.st_ino);
}

// The folder, made where it is missing, as a descriptor, once it is shown to be root's own.
std::variant<UniqueFd, NamespaceClaim::Failed> openFolder(const std::string& folder) {
    if (::geteuid() != 0) return NamespaceClaim::Failed{"only root can claim a network namespace's divert"};
    if (folder.size() < 2 || folder.front() != '/') return NamespaceClaim::Failed{"not an absolute path: " + folder};
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Its parent as the service manager makes it (root's, open to others for passage only).
    const std::string parent = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    if (::mkdir(parent.c_str(), kParentMode) == 0) {
        if (::chmod(parent.c_str(), kParentMode) != 0) return NamespaceClaim::Failed{systemError(parent)};
    } else if (errno != EEXIST) {
        return NamespaceClaim::Failed{systemError(parent)};
    }
    if (auto problem = foldersAboveProblem(path)) return NamespaceClaim::Failed{*problem};
    if (auto problem = makePrivateFolder(path)) return NamespaceClaim::Failed{*problem};
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return NamespaceClaim::Failed{systemError(path)};
    // The folder opened is the one checked: root's, and closed to everyone else.
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) return NamespaceClaim::Failed{systemError(path)};
    if (status.st_uid != 0 || (status.st_mode & 077) != 0) return NamespaceClaim::Failed{"not root's own: " + path};
    return opened;
}

// The process that holds the lock on the file `held`, as the kernel's table of locks lists it
// ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": its process and the file's device, in
// hexadecimal, and inode); 0 when it is not listed there.
pid_t holderOf(const struct stat& held) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, file;
        long long pid = 0;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") continue;  // a waiter, not the holder
        if (!(fields >> advisory >> access >> pid >> file) || kind != "FLOCK") continue;
        unsigned int majorNumber = 0, minorNumber = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &majorNumber, &minorNumber, &inode) != 3) continue;
        if (majorNumber == major(held.st_dev) && minorNumber == minor(held.st_dev) && inode == held.st_ino && pid > 0)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

}  // namespace

std::variant<NamespaceClaim, NamespaceClaim::Held, NamespaceClaim::Failed> NamespaceClaim::take(
    const std::string& folder) {
    auto named = nameOfNamespace();
    if (auto* failed = std::get_if<Failed>(&named)) return *failed;
    const std::string name = std::get<std::string>(named);
    auto opened = openFolder(folder);
    if (auto* failed = std::get_if<Failed>(&opened)) return *failed;
    UniqueFd place = std::move(std::get<UniqueFd>(opened));

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd file(::openat(place.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!file) return Failed{systemError("cannot open the claim " + folder + "/" + name)};
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) return Failed{systemError("cannot look at the claim")};
        if (!S_ISREG(status.st_mode) || status.st_uid != 0)
            return Failed{"the claim " + folder + "/" + name + " is not a file of root's"};
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Held{holderOf(status)};
            return Failed{systemError("cannot lock the claim")};
        }
        // The name still leads to the file locked: its holder did not let go of it between the
        // open and the lock.
        struct stat now {};
        if (::fstatat(place.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == status.st_dev &&
            now.st_ino == status.st_ino)
            return NamespaceClaim(std::move(place), name, std::move(file));
    }
    return Failed{"the claim " + folder + "/" + name + " keeps changing hands"};
}

NamespaceClaim& NamespaceClaim::operator=(NamespaceClaim&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        lock_ = std::move(other.lock_);
    }
    return *this;
}

NamespaceClaim::~NamespaceClaim() { release(); }

void NamespaceClaim::release() noexcept {
    if (!lock_) return;
    ::unlinkat(folder_.get(), name_.c_str(), 0);
    lock_.reset();
    folder_.reset();
}

}  // namespace vorlane::platform
