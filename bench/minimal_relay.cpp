// The least a relay through a proxy can do, the yardstick of bench/proxied_streams.sh: accepts
// clients on a local port and joins each to one destination, plainly or through a SOCKS5 or
// HTTP CONNECT proxy, then moves the bytes with splice through a pipe per direction in one epoll
// loop on one thread. A direction whose source trickles gathers its bytes as the daemon's relay
// does (the same TrickleGathering decisions on when to gather: SO_RCVLOWAT batches, ended by the
// flush time, one epoll wait for both), so that what it costs per byte is what any relay pays for
// such a source, without the daemon's event loop, coroutines, pipe pool or bookkeeping. The
// daemon's own refinements (sleeping the flush time alone, a wake taking only what gathered) are
// left out: they are what the yardstick measures it against. No error handling beyond closing a pair: a
// benchmark peer, not a product.
//
//   minimal_relay [--client-mss N] LISTEN_PORT DEST_HOST DEST_PORT [socks5|http PROXY_HOST PROXY_PORT]
//
// Listens on 127.0.0.1:LISTEN_PORT; prints "ready" once it listens. --client-mss caps the
// segments of the clients' connections (TCP_MAXSEG on the listener): a diverted app's connection
// reaches the daemon with the segment size of the app's route to its destination, not
// loopback's, and the yardstick's client leg should carry the same segments.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/traffic/TrickleGathering.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorlane::TrickleGathering;

constexpr int kPipeCapacity = 1 << 20;  // as the daemon's pipe pool asks for

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

sockaddr_in address(const char* host, const char* port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    if (::inet_pton(AF_INET, host, &where.sin_addr) != 1) fail("address");
    return where;
}

void setOption(int fd, int level, int name, int value) { (void)::setsockopt(fd, level, name, &value, sizeof value); }

bool sendWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool receiveExactly(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, into, size, 0);
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The proxy's reply is read to its last byte and no further: what the destination sends next
// stays in the socket for the splices.
bool httpConnect(int fd, const std::string& destination) {
    if (!sendWhole(fd, "CONNECT " + destination + " HTTP/1.1\r\nHost: " + destination + "\r\n\r\n")) return false;
    std::array<char, 4096> peeked{};
    for (;;) {
        const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
        if (got <= 0) return false;
        const std::string_view seen(peeked.data(), static_cast<std::size_t>(got));
        const auto end = seen.find("\r\n\r\n");
        if (end != std::string_view::npos) {
            if (seen.substr(0, 12).find(" 200") == std::string_view::npos) return false;
            return receiveExactly(fd, peeked.data(), end + 4);
        }
        if (static_cast<std::size_t>(got) == peeked.size()) return false;
    }
}

bool socks5Connect(int fd, const sockaddr_in& destination) {
    std::array<char, 10> reply{};
    if (!sendWhole(fd, std::string_view("\x05\x01\x00", 3)) || !receiveExactly(fd, reply.data(), 2) || reply[1] != 0)
        return false;
    std::string request("\x05\x01\x00\x01", 4);
    request.append(reinterpret_cast<const char*>(&destination.sin_addr), 4);
    request.append(reinterpret_cast<const char*>(&destination.sin_port), 2);
    return sendWhole(fd, request) && receiveExactly(fd, reply.data(), 10) && reply[1] == 0;
}

struct Pair;

// One direction: its source's bytes through its pipe to its sink.
struct Direction {
    int from = -1;
    int to = -1;
    int pipeRead = -1;
    int pipeWrite = -1;
    std::size_t held = 0;
    bool ended = false;
    bool done = false;
    TrickleGathering gathering{TrickleGathering::Settings{}};
    // Between its source's waits: what it took, how long the wait lasted, how it ended.
    std::size_t found = 0;
    Clock::duration waited{};
    bool flushed = false;
    std::optional<Clock::time_point> waitingSince;  // set while it waits for its source
    bool waitingSink = false;
};

// What epoll hands back: one socket of a pair.
struct End {
    Pair* pair;
    int side;  // 0: the client, 1: the upstream
};

struct Pair {
    std::array<int, 2> sockets{-1, -1};
    std::array<Direction, 2> directions;  // 0: client to upstream, 1: upstream to client
    std::array<End, 2> ends{End{this, 0}, End{this, 1}};
    bool closed = false;
};

enum class Step { waitSource, waitSink, done, failed };

// Moves what it can; says what the direction now waits for. The same order of splices as the
// daemon's relay: fill the pipe from the source, drain it into the sink, wait only when neither
// can move.
Step pump(Direction& d) {
    for (;;) {
        bool sourceWaits = false;
        if (!d.ended && d.held < static_cast<std::size_t>(kPipeCapacity)) {
            const ssize_t moved = ::splice(d.from, nullptr, d.pipeWrite, nullptr, kPipeCapacity - d.held,
                                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (moved > 0) {
                d.held += static_cast<std::size_t>(moved);
                d.found += static_cast<std::size_t>(moved);
            } else if (moved == 0) {
                d.ended = true;
            } else if (errno == EAGAIN) {
                sourceWaits = true;
            } else if (errno != EINTR) {
                return Step::failed;
            }
        }
        bool sinkWaits = false;
        if (d.held > 0) {
            const ssize_t moved = ::splice(d.pipeRead, nullptr, d.to, nullptr, d.held, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (moved > 0) {
                d.held -= static_cast<std::size_t>(moved);
            } else if (moved < 0 && errno == EAGAIN) {
                sinkWaits = true;
            } else if (moved < 0 && errno != EINTR) {
                return Step::failed;
            }
        }
        if (d.ended && d.held == 0) {
            ::shutdown(d.to, SHUT_WR);
            d.done = true;
            return Step::done;
        }
        if (d.held == 0 && sourceWaits) {
            const auto change = d.gathering.beforeWait(d.found, d.waited, d.flushed);
            if (change == TrickleGathering::Change::gather) {
                setOption(d.from, SOL_SOCKET, SO_RCVLOWAT,
                          static_cast<int>(std::min<std::size_t>(d.gathering.settings().batch, kPipeCapacity)));
            } else if (change == TrickleGathering::Change::stopGathering) {
                setOption(d.from, SOL_SOCKET, SO_RCVLOWAT, 1);
            }
            d.found = 0;
            d.flushed = false;
            d.waitingSince = Clock::now();
            return Step::waitSource;
        }
        if (sinkWaits && (sourceWaits || d.ended || d.held == static_cast<std::size_t>(kPipeCapacity)))
            return Step::waitSink;
    }
}

class Relay {
public:
    Relay(int listener, sockaddr_in destination, std::string destinationText, std::string proxyKind,
          std::optional<sockaddr_in> proxy)
        : listener_(listener),
          destination_(destination),
          destinationText_(std::move(destinationText)),
          proxyKind_(std::move(proxyKind)),
          proxy_(proxy) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) fail("epoll");
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;  // the listener
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) != 0) fail("epoll_ctl");
    }

    [[noreturn]] void run() {
        std::array<epoll_event, 64> events{};
        for (;;) {
            // To the nanosecond, as the daemon's timers are: a wait rounded up to whole
            // milliseconds would gather longer than the daemon does.
            const auto left = timeout();
            timespec wait{};
            if (left) {
                wait.tv_sec = static_cast<time_t>(left->count() / 1'000'000'000);
                wait.tv_nsec = static_cast<long>(left->count() % 1'000'000'000);
            }
            const int count = ::epoll_pwait2(epoll_, events.data(), static_cast<int>(events.size()), left ? &wait : nullptr, nullptr);
            if (count < 0 && errno != EINTR) fail("epoll_wait");
            for (int i = 0; i < count; ++i) {
                auto* end = static_cast<End*>(events[static_cast<std::size_t>(i)].data.ptr);
                if (!end) {
                    acceptAll();
                    continue;
                }
                Pair& pair = *end->pair;
                if (pair.closed) continue;
                const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
                // The socket's bytes move the direction it feeds when that waits for them; its room,
                // the direction that waits to drain into it; an error or hang-up, both.
                const bool broken = (what & (EPOLLERR | EPOLLHUP)) != 0;
                const Direction& fed = pair.directions[static_cast<std::size_t>(end->side)];
                const Direction& drained = pair.directions[static_cast<std::size_t>(1 - end->side)];
                const bool drainedWaits = drained.waitingSink;
                if (broken || ((what & (EPOLLIN | EPOLLRDHUP)) && fed.waitingSince)) advance(pair, end->side, false);
                if (!pair.closed && (broken || ((what & EPOLLOUT) && drainedWaits))) advance(pair, 1 - end->side, false);
            }
            flushDue();
            for (Pair* pair : dead_) delete pair;
            dead_.clear();
        }
    }

private:
    // The direction fed by side `side`'s socket.
    void advance(Pair& pair, int side, bool byFlush) {
        Direction& d = pair.directions[static_cast<std::size_t>(side)];
        if (d.done) return;
        if (d.waitingSince) {
            d.waited = Clock::now() - *d.waitingSince;
            d.flushed = byFlush;
            d.waitingSince.reset();
        }
        d.waitingSink = false;
        const Step step = pump(d);
        d.waitingSink = step == Step::waitSink;
        if (step == Step::failed) {
            close(pair);
        } else if (pair.directions[0].done && pair.directions[1].done) {
            close(pair);
        }
    }

    // Gathering directions whose flush time has passed take what has come in.
    void flushDue() {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
            Pair* pair = pairs_[i];
            for (int side = 0; side < 2 && !pair->closed; ++side) {
                const Direction& d = pair->directions[static_cast<std::size_t>(side)];
                if (d.waitingSince && d.gathering.gathering() && now - *d.waitingSince >= d.gathering.settings().flush)
                    advance(*pair, side, true);
            }
        }
        std::erase_if(pairs_, [](const Pair* pair) { return pair->closed; });
    }

    // Until the next flush time, if a direction gathers.
    std::optional<std::chrono::nanoseconds> timeout() const {
        std::optional<Clock::time_point> next;
        for (const Pair* pair : pairs_) {
            for (const Direction& d : pair->directions) {
                if (!d.waitingSince || !d.gathering.gathering()) continue;
                const auto due = *d.waitingSince + d.gathering.settings().flush;
                if (!next || due < *next) next = due;
            }
        }
        if (!next) return std::nullopt;
        return std::max(std::chrono::nanoseconds(*next - Clock::now()), std::chrono::nanoseconds(0));
    }

    void acceptAll() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) return;
            const int upstream = connectUpstream();
            if (upstream < 0) {
                ::close(client);
                continue;
            }
            setOption(client, IPPROTO_TCP, TCP_NODELAY, 1);
            auto* pair = new Pair;
            pair->sockets = {client, upstream};
            for (int side = 0; side < 2; ++side) {
                Direction& d = pair->directions[static_cast<std::size_t>(side)];
                d.from = pair->sockets[static_cast<std::size_t>(side)];
                d.to = pair->sockets[static_cast<std::size_t>(1 - side)];
                int ends[2];
                if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
                (void)::fcntl(ends[1], F_SETPIPE_SZ, kPipeCapacity);
                d.pipeRead = ends[0];
                d.pipeWrite = ends[1];
            }
            for (int side = 0; side < 2; ++side) {
                epoll_event event{};
                event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
                event.data.ptr = &pair->ends[static_cast<std::size_t>(side)];
                if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, pair->sockets[static_cast<std::size_t>(side)], &event) != 0)
                    fail("epoll_ctl");
            }
            pairs_.push_back(pair);
            for (int side = 0; side < 2 && !pair->closed; ++side) advance(*pair, side, false);
        }
    }

    int connectUpstream() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) fail("socket");
        const sockaddr_in& first = proxy_ ? *proxy_ : destination_;
        bool ready = ::connect(fd, reinterpret_cast<const sockaddr*>(&first), sizeof first) == 0;
        setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        if (ready && proxyKind_ == "socks5") ready = socks5Connect(fd, destination_);
        if (ready && proxyKind_ == "http") ready = httpConnect(fd, destinationText_);
        if (!ready || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void close(Pair& pair) {
        if (pair.closed) return;
        pair.closed = true;
        for (int fd : pair.sockets) ::close(fd);  // also leaves the epoll set
        for (const Direction& d : pair.directions) {
            ::close(d.pipeRead);
            ::close(d.pipeWrite);
        }
        dead_.push_back(&pair);
    }

    const int listener_;
    const sockaddr_in destination_;
    const std::string destinationText_;
    const std::string proxyKind_;
    const std::optional<sockaddr_in> proxy_;
    int epoll_ = -1;
    std::vector<Pair*> pairs_;
    std::vector<Pair*> dead_;
};

}  // namespace

int main(int argc, char** argv) {
    int clientMss = 0;
    if (argc > 2 && std::string_view(argv[1]) == "--client-mss") {
        clientMss = std::atoi(argv[2]);
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    if (argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: %s [--client-mss N] LISTEN_PORT DEST_HOST DEST_PORT [socks5|http PROXY_HOST PROXY_PORT]\n",
                     argv[0]);
        return 2;
    }
    // A splice into a socket its peer has closed raises SIGPIPE: the relay takes the error instead.
    std::signal(SIGPIPE, SIG_IGN);
    const sockaddr_in destination = address(argv[2], argv[3]);
    std::optional<sockaddr_in> proxy;
    std::string kind;
    if (argc == 7) {
        kind = argv[4];
        if (kind != "socks5" && kind != "http") fail("proxy kind");
        proxy = address(argv[5], argv[6]);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    setOption(listener, SOL_SOCKET, SO_REUSEADDR, 1);
    if (clientMss > 0) setOption(listener, IPPROTO_TCP, TCP_MAXSEG, clientMss);
    const sockaddr_in local = address("127.0.0.1", argv[1]);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 64) != 0)
        fail("listen");
    std::printf("ready\n");
    std::fflush(stdout);
    Relay relay(listener, destination, std::string(argv[2]) + ":" + argv[3], kind, proxy);
    relay.run();
}
