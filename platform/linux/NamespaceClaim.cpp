#include "platform/linux/NamespaceClaim.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/ProcessTable.h"

namespace vorlane::platform {
namespace {

struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The name in the abstract namespace: a leading NUL, then the name's bytes (no terminator).
AbstractAddress abstractAddress(std::string_view name) {
    AbstractAddress abstract;
    abstract.address.sun_family = AF_UNIX;
    std::memcpy(abstract.address.sun_path + 1, name.data(), name.size());
    abstract.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return abstract;
}

// The inode of the socket bound to the abstract `name` in the calling thread's network
// namespace, as its table of Unix sockets lists it ("@" and the name, last on its line); 0 when
// none is.
std::uint64_t socketBoundTo(std::string_view name) {
    std::ifstream table("/proc/thread-self/net/unix");
    std::string path = "@";
    path.append(name);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, bound;
        std::uint64_t inode = 0;
        if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> bound && bound == path)
            return inode;
    }
    return 0;
}

// A process that holds the socket, found among every process's descriptors.
pid_t holderOf(std::string_view name) {
    const std::uint64_t inode = socketBoundTo(name);
    if (inode == 0) return 0;
    const auto& processes = ProcessTable::system();
    for (const auto pid : processes.allPIDs()) {
        const auto sockets = processes.sockets(pid);
        if (!sockets) continue;
        for (const auto& socket : *sockets)
            if (socket.inode == inode) return pid;
    }
    return 0;
}

}  // namespace

std::variant<NamespaceClaim, NamespaceClaim::Held, NamespaceClaim::Failed> NamespaceClaim::take(std::string_view name) {
    if (name.empty() || name.size() + 1 > sizeof(sockaddr_un::sun_path)) return Failed{"a claim's name is 1 to 107 bytes"};
    const auto abstract = abstractAddress(name);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return Failed{std::string("no Unix socket: ") + std::strerror(errno)};
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&abstract.address), abstract.length) != 0) {
        if (errno == EADDRINUSE) return Held{holderOf(name)};
        return Failed{std::string("cannot bind its socket: ") + std::strerror(errno)};
    }
    return NamespaceClaim(std::move(socket));
}

}  // namespace vorlane::platform
