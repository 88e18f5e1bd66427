// flow_peer: both ends of the flow benchmark (bench/flows.sh), as one small program so that
// every arm measures the same way. The client can reach the server through a SOCKS5 proxy
// configured by hand (the "proxy alone" arm).
//
//   flow_peer serve PORT                         answers each connection's first byte: a
//                                                greeting, then reads and discards until the
//                                                end; or, asked for the tally, the connections
//                                                seen since the last tally by source address
//   flow_peer stream  [--socks5 H:P] HOST PORT SECONDS STREAMS   Gbit/s sent, all streams
//   flow_peer connect [--socks5 H:P] HOST PORT COUNT             conn/s, p50 and p99 time to
//                                                                the greeting (µs)
//   flow_peer hold    [--socks5 H:P] HOST PORT COUNT SECONDS     COUNT open idle connections
//   flow_peer tally   HOST PORT                  prints the server's tally ("ADDRESS COUNT" lines)
//
// A connection's time to the first byte is the time from its connect until the greeting
// answering its first byte arrived: the handshakes and one round trip through whatever lies
// between. The client speaks first, as HTTP and TLS clients do, so that no greeting waits
// behind a proxy's reply for a delayed acknowledgement.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint8_t kHello = 'H';     // first byte of a measured connection
constexpr std::uint8_t kGreeting = 'G';  // the server's answer to it
constexpr std::uint8_t kTally = 'T';     // first byte of a tally request

// SOCKS5 (RFC 1928): version, "no authentication", CONNECT, IPv4 address type, success.
constexpr std::uint8_t kSocksVersion = 0x05;
constexpr std::uint8_t kSocksNoAuthentication = 0x00;
constexpr std::uint8_t kSocksConnect = 0x01;
constexpr std::uint8_t kSocksReserved = 0x00;
constexpr std::uint8_t kSocksIPv4 = 0x01;
constexpr std::uint8_t kSocksSucceeded = 0x00;
constexpr std::size_t kSocksIPv4ReplySize = 10;

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};

Endpoint parseEndpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("HOST:PORT expected: " + text);
    return {text.substr(0, colon), static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)))};
}

sockaddr_in ipv4(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    if (inet_pton(AF_INET, endpoint.host.c_str(), &address.sin_addr) != 1)
        throw std::invalid_argument("IPv4 address expected: " + endpoint.host);
    return address;
}

void readExactly(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) throw std::runtime_error("connection ended early");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) throw std::runtime_error("write failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A connected socket that has sent `firstByte` as its first byte (through the proxy, when given).
int open(const Endpoint& target, const std::optional<Endpoint>& socks, std::uint8_t firstByte) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in first = ipv4(socks ? *socks : target);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&first), sizeof first) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    if (socks) {
        const std::uint8_t hello[] = {kSocksVersion, 1, kSocksNoAuthentication};
        writeAll(fd, hello, sizeof hello);
        std::uint8_t choice[2];
        readExactly(fd, choice, sizeof choice);
        if (choice[0] != kSocksVersion || choice[1] != kSocksNoAuthentication) throw std::runtime_error("SOCKS refused");
        const sockaddr_in address = ipv4(target);
        std::uint8_t request[10] = {kSocksVersion, kSocksConnect, kSocksReserved, kSocksIPv4};
        std::memcpy(request + 4, &address.sin_addr, 4);
        std::memcpy(request + 8, &address.sin_port, 2);
        writeAll(fd, request, sizeof request);
        std::uint8_t reply[kSocksIPv4ReplySize];
        readExactly(fd, reply, sizeof reply);
        if (reply[1] != kSocksSucceeded) throw std::runtime_error("SOCKS CONNECT failed");
    }
    writeAll(fd, &firstByte, 1);
    return fd;
}

// A connected socket that has received the server's greeting.
int open(const Endpoint& target, const std::optional<Endpoint>& socks) {
    const int fd = open(target, socks, kHello);
    std::uint8_t greeting = 0;
    readExactly(fd, &greeting, 1);
    if (greeting != kGreeting) throw std::runtime_error("no greeting");
    return fd;
}

std::string addressText(const sockaddr_in6& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr))
        ::inet_ntop(AF_INET, &address.sin6_addr.s6_addr[12], text, sizeof text);
    else
        ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    return text;
}

int serve(std::uint16_t port) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1, off = 0;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8192) != 0) {
        std::perror("listen");
        return 1;
    }
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {.fd = listener}};
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<std::uint8_t> sink(kChunk);
    std::map<int, std::string> fresh;        // connections whose first byte has not come yet
    std::map<std::string, std::uint64_t> tally;  // connections by source address
    epoll_event events[256];
    for (;;) {
        const int count = ::epoll_wait(poller, events, 256, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                sockaddr_in6 peer{};
                int client = -1;
                for (socklen_t length = sizeof peer;
                     (client = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;
                     length = sizeof peer) {
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    fresh[client] = addressText(peer);
                    epoll_event item{EPOLLIN, {.fd = client}};
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &item);
                }
                continue;
            }
            if (const auto found = fresh.find(fd); found != fresh.end()) {
                std::uint8_t request = 0;
                const ssize_t n = ::read(fd, &request, 1);
                if (n < 0 && errno == EAGAIN) continue;
                const std::string from = found->second;
                fresh.erase(found);
                if (n == 1 && request == kTally) {
                    std::string text;
                    for (const auto& [source, connections] : tally) text += source + " " + std::to_string(connections) + "\n";
                    tally.clear();
                    writeAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                    ::close(fd);
                    continue;
                }
                ++tally[from];
                if (n != 1) {
                    ::close(fd);
                    continue;
                }
                [[maybe_unused]] auto sent = ::write(fd, &kGreeting, 1);
            }
            for (;;) {
                const ssize_t n = ::read(fd, sink.data(), sink.size());
                if (n > 0) continue;
                if (n < 0 && errno == EAGAIN) break;
                ::close(fd);
                break;
            }
        }
    }
}

int stream(const Endpoint& target, const std::optional<Endpoint>& socks, double seconds, int streams) {
    std::atomic<std::uint64_t> total{0};
    std::vector<std::thread> threads;
    std::vector<int> fds;
    for (int i = 0; i < streams; ++i) fds.push_back(open(target, socks));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto start = Clock::now();
    for (int fd : fds)
        threads.emplace_back([fd, end, &total] {
            std::vector<std::uint8_t> chunk(kChunk, 'x');
            std::uint64_t sent = 0;
            while (Clock::now() < end) {
                const ssize_t n = ::write(fd, chunk.data(), chunk.size());
                if (n <= 0) break;
                sent += static_cast<std::uint64_t>(n);
            }
            total += sent;
            ::close(fd);
        });
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.3f\n", static_cast<double>(total) * 8 / elapsed / 1e9);
    return 0;
}

int connect(const Endpoint& target, const std::optional<Endpoint>& socks, int count) {
    std::vector<double> micros;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto begin = Clock::now();
        const int fd = open(target, socks);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        ::close(fd);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(micros.begin(), micros.end());
    std::printf("%.0f %.0f %.0f\n", count / elapsed, micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
    return 0;
}

int hold(const Endpoint& target, const std::optional<Endpoint>& socks, int count, double seconds) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(open(target, socks));
    std::printf("held %d\n", count);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (int fd : fds) ::close(fd);
    return 0;
}

}  // namespace

int printTally(const Endpoint& server) {
    const int fd = open(server, std::nullopt, kTally);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::fputs(text.c_str(), stdout);
    return 0;
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "serve") return serve(static_cast<std::uint16_t>(std::stoi(args[1])));
        if (args.empty()) throw std::invalid_argument("mode expected");
        const std::string mode = args[0];
        args.erase(args.begin());
        std::optional<Endpoint> socks;
        if (args.size() >= 2 && args[0] == "--socks5") {
            socks = parseEndpoint(args[1]);
            args.erase(args.begin(), args.begin() + 2);
        }
        if (mode == "tally" && args.size() == 2 && !socks)
            return printTally({args[0], static_cast<std::uint16_t>(std::stoi(args[1]))});
        if (args.size() < 3) throw std::invalid_argument("HOST PORT ... expected");
        const Endpoint target{args[0], static_cast<std::uint16_t>(std::stoi(args[1]))};
        if (mode == "stream" && args.size() == 4) return stream(target, socks, std::stod(args[2]), std::stoi(args[3]));
        if (mode == "connect" && args.size() == 3) return connect(target, socks, std::stoi(args[2]));
        if (mode == "hold" && args.size() == 4) return hold(target, socks, std::stoi(args[2]), std::stod(args[3]));
        throw std::invalid_argument("unknown mode or arguments");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flow_peer: %s\n", error.what());
        return 2;
    }
}
