// datagram_peer: both ends of the datagram cases of bench/unpinned_packets.sh, one small program
// so that every arm sends the same way.
//
//   datagram_peer sink PORT                                 takes in and drops the datagrams
//                                                           sent to PORT (IPv4, any address);
//                                                           prints "ready" once bound
//   datagram_peer send sendto|connected HOST PORT SECONDS SIZE
//                                                           sends SIZE-byte datagrams to
//                                                           HOST:PORT as fast as it can for
//                                                           SECONDS; prints datagrams per second
//                                                           and the CPU time it took per datagram
//                                                           (ns, the kernel's work on the way
//                                                           out included)
//
// "sendto" names the destination with every datagram, as a server answering many clients
// does; "connected" connects the socket once and sends with send(), as most clients do. The two
// take different roads through the kernel (a route looked up per datagram or kept on the
// socket; a cgroup sendmsg program runs only for the first).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 64;            // datagrams taken in per receive call
constexpr int kSendsPerClockLook = 256;
constexpr std::size_t kLargestDatagram = 65507;
constexpr int kReceiveBuffer = 4 << 20;

int usage() {
    std::fprintf(stderr,
                 "usage: datagram_peer sink PORT\n"
                 "       datagram_peer send sendto|connected HOST PORT SECONDS SIZE\n");
    return 2;
}

// The CPU time this thread has run so far (ns): the softirq work done on its way out included,
// as the kernel runs it in the sender's time.
double threadRuntime() {
    std::ifstream stat("/proc/thread-self/schedstat");
    double nanoseconds = 0;
    stat >> nanoseconds;
    return nanoseconds;
}

bool ipv4(const std::string& host, std::uint16_t port, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

int sink(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    static std::uint8_t buffers[kBatch][2048];
    mmsghdr messages[kBatch]{};
    iovec pieces[kBatch]{};
    for (int i = 0; i < kBatch; ++i) {
        pieces[i] = {buffers[i], sizeof buffers[i]};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;)
        if (::recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr) < 0 && errno != EINTR) {
            std::perror("recvmmsg");
            return 1;
        }
}

int send(bool connected, const std::string& host, std::uint16_t port, double seconds, std::size_t size) {
    sockaddr_in address{};
    if (!ipv4(host, port, address) || size == 0 || size > kLargestDatagram) return usage();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto* destination = reinterpret_cast<const sockaddr*>(&address);
    if (fd < 0 || (connected && ::connect(fd, destination, sizeof address) != 0)) {
        std::perror("socket");
        return 1;
    }
    const std::vector<std::uint8_t> datagram(size, 'd');
    const double cpuBefore = threadRuntime();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::uint64_t sent = 0;
    auto now = start;
    while (now < end) {
        for (int i = 0; i < kSendsPerClockLook; ++i) {
            const ssize_t n = connected ? ::send(fd, datagram.data(), size, 0)
                                        : ::sendto(fd, datagram.data(), size, 0, destination, sizeof address);
            // A full queue (ENOBUFS) or a refusal of the peer (ECONNREFUSED) sends nothing.
            if (n == static_cast<ssize_t>(size)) ++sent;
        }
        now = Clock::now();
    }
    const double cpu = threadRuntime() - cpuBefore;
    std::printf("%.0f %.0f\n", static_cast<double>(sent) / std::chrono::duration<double>(now - start).count(),
                sent > 0 ? cpu / static_cast<double>(sent) : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "sink") return sink(static_cast<std::uint16_t>(std::stoi(arguments[1])));
    if (arguments.size() == 6 && arguments[0] == "send" && (arguments[1] == "sendto" || arguments[1] == "connected"))
        return send(arguments[1] == "connected", arguments[2], static_cast<std::uint16_t>(std::stoi(arguments[3])),
                    std::stod(arguments[4]), static_cast<std::size_t>(std::stoul(arguments[5])));
    return usage();
}
