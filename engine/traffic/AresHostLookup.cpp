#include "engine/traffic/AresHostLookup.h"

#include <ares.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "engine/support/CallbackBridge.h"
#include "platform/SocketOptions.h"
#include "platform/linux/ResolvConf.h"

namespace vorlane {
namespace {

// The files whose change makes the next lookup read the configuration again (c-ares reads
// /etc/hosts afresh for every lookup by itself).
constexpr std::array<const char*, 2> kConfigurationFiles = {"/etc/resolv.conf", "/etc/nsswitch.conf"};

// Which version of a file was read: a rewrite or a replacement changes it.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
using Stamps = std::array<FileStamp, kConfigurationFiles.size()>;

Stamps configurationStamps() {
    Stamps stamps;
    for (std::size_t i = 0; i < kConfigurationFiles.size(); ++i) {
        struct stat status {};
        if (::stat(kConfigurationFiles[i], &status) != 0) continue;
        stamps[i] = FileStamp{true, status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                              status.st_mtim.tv_nsec};
    }
    return stamps;
}

std::error_code lookupError(int status) {
    switch (status) {
        case ARES_ENOTFOUND:
        case ARES_ENODATA:
        case ARES_EBADNAME:
        case ARES_EBADFAMILY: return asio::error::host_not_found;
        case ARES_ETIMEOUT:
        case ARES_ESERVFAIL:
        case ARES_ECONNREFUSED:
        case ARES_EREFUSED: return asio::error::host_not_found_try_again;
        case ARES_ECANCELLED:
        case ARES_EDESTRUCTION: return asio::error::operation_aborted;
        default: return asio::error::no_recovery;
    }
}

std::vector<asio::ip::address> addressesOf(const ares_addrinfo* result) {
    std::vector<asio::ip::address> found;
    for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
        if (node->ai_family == AF_INET && node->ai_addr) {
            sockaddr_in address{};
            std::memcpy(&address, node->ai_addr, sizeof address);
            found.emplace_back(asio::ip::address_v4(ntohl(address.sin_addr.s_addr)));
        } else if (node->ai_family == AF_INET6 && node->ai_addr) {
            sockaddr_in6 address{};
            std::memcpy(&address, node->ai_addr, sizeof address);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &address.sin6_addr, bytes.size());
            found.emplace_back(asio::ip::address_v6(bytes, address.sin6_scope_id));
        }
    }
    return found;
}

}  // namespace

// Everything c-ares touches lives on one thread: its channels (not safe across threads in this
// version), their sockets and timers, and the lookups in flight.
class AresHostLookup::Loop {
public:
    using Waiter = FlowCall::ValueCompletion<std::vector<asio::ip::address>>;

    explicit Loop(Options options) : options_(options), thread_([this] { io_.run(); }) {}

    // Any thread but the loop's own.
    void shutdown() {
        asio::post(io_, [this] {
            stopping_ = true;
            // Their lookups end now, with EDESTRUCTION.
            if (current_) destroy(current_);
            for (auto& channel : retiring_) destroy(channel);
            current_.reset();
            retiring_.clear();
            work_.reset();
        });
        thread_.join();
    }

    // Any thread.
    void lookUp(std::string host, Waiter waiter) {
        asio::post(io_, [this, host = std::move(host), waiter = std::move(waiter)]() mutable {
            begin(std::move(host), std::move(waiter));
        });
    }

private:
    struct Watch {
        asio::posix::stream_descriptor descriptor;
        bool readable = false, writable = false;
        bool reading = false, writing = false;
        bool closed = false;
    };
    // One c-ares channel with the sockets and the timer it asked for.
    struct Channel : std::enable_shared_from_this<Channel> {
        Channel(Loop& owner, Stamps read) : loop(owner), timer(owner.io_), stamps(read) {}
        Loop& loop;
        ares_channel handle = nullptr;
        std::map<ares_socket_t, std::shared_ptr<Watch>> watches;
        asio::steady_timer timer;
        std::size_t pending = 0;
        Stamps stamps;
    };
    struct Lookup {
        std::shared_ptr<Channel> channel;
        std::string host;
    };

    void begin(std::string host, Waiter waiter) {
        auto& waiters = inFlight_[host];
        waiters.push_back(std::move(waiter));
        if (waiters.size() > 1 || stopping_) {
            if (stopping_) finish(host, std::make_exception_ptr(std::system_error(asio::error::operation_aborted)));
            return;  // otherwise the lookup under way answers this caller too
        }
        const auto channel = currentChannel();
        if (!channel) {
            finish(host, std::make_exception_ptr(std::system_error(asio::error::no_recovery)));
            return;
        }
        ++channel->pending;
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        auto* lookup = new Lookup{channel, host};
        ares_getaddrinfo(channel->handle, host.c_str(), nullptr, &hints, &Loop::answered, lookup);
        schedule(*channel);
    }

    // The channel of the configuration as it is now: the last one, or a new one when a file
    // has changed since it was made (the old one serves its lookups to their end).
    std::shared_ptr<Channel> currentChannel() {
        const Stamps stamps = configurationStamps();
        if (current_ && current_->stamps == stamps) return current_;
        auto fresh = makeChannel(stamps);
        if (!fresh) return current_;
        if (current_) retire(current_);
        current_ = std::move(fresh);
        return current_;
    }

    std::shared_ptr<Channel> makeChannel(const Stamps& stamps) {
        static std::once_flag library;
        std::call_once(library, [] { ares_library_init(ARES_LIB_INIT_ALL); });
        auto channel = std::make_shared<Channel>(*this, stamps);
        ares_options settings{};
        settings.sock_state_cb = &Loop::socketState;
        settings.sock_state_cb_data = channel.get();
        // c-ares reads resolv.conf itself but not the C library's time-outs: they are given here,
        // so that a server that never answers is waited for as long as for any other program.
        const auto retries = platform::ResolvConf::readRetries(kConfigurationFiles[0]);
        settings.timeout = static_cast<int>(retries.timeout.count());
        settings.tries = retries.attempts;
        const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
        if (ares_init_options(&channel->handle, &settings, mask) != ARES_SUCCESS) return nullptr;
        if (options_.socketMark) ares_set_socket_configure_callback(channel->handle, &Loop::configureSocket, this);
        return channel;
    }

    void retire(const std::shared_ptr<Channel>& channel) {
        if (channel->pending == 0) {
            destroy(channel);
        } else {
            retiring_.push_back(channel);
        }
    }

    // Never from inside a callback of the channel's own.
    void destroy(const std::shared_ptr<Channel>& channel) {
        if (!channel->handle) return;
        channel->timer.cancel();
        ares_destroy(std::exchange(channel->handle, nullptr));
        // Sockets c-ares closed were let go already; any left are let go without a close.
        for (auto& [fd, watch] : channel->watches) {
            watch->closed = true;
            (void)watch->descriptor.release();
        }
        channel->watches.clear();
    }

    static int configureSocket(ares_socket_t fd, int, void* data) {
        const auto& options = static_cast<Loop*>(data)->options_;
        return platform::bindSocket(fd, std::nullopt, options.socketMark) ? -1 : 0;
    }

    static void socketState(void* data, ares_socket_t fd, int readable, int writable) {
        auto& channel = *static_cast<Channel*>(data);
        const auto found = channel.watches.find(fd);
        if (!readable && !writable) {
            // c-ares closes the socket itself once this returns.
            if (found != channel.watches.end()) {
                found->second->closed = true;
                (void)found->second->descriptor.release();
                channel.watches.erase(found);
            }
            return;
        }
        std::shared_ptr<Watch> watch;
        if (found != channel.watches.end()) {
            watch = found->second;
        } else {
            watch = std::make_shared<Watch>(Watch{asio::posix::stream_descriptor(channel.loop.io_, fd)});
            channel.watches.emplace(fd, watch);
        }
        watch->readable = readable != 0;
        watch->writable = writable != 0;
        channel.loop.arm(channel, fd, watch);
    }

    void arm(Channel& channel, ares_socket_t fd, const std::shared_ptr<Watch>& watch) {
        const std::weak_ptr<Channel> weak = channel.weak_from_this();
        auto ready = [this, weak, fd, watch](bool reading) {
            return [this, weak, fd, watch, reading](const asio::error_code& error) {
                (reading ? watch->reading : watch->writing) = false;
                const auto owner = weak.lock();
                if (error || watch->closed || !owner || !owner->handle) return;
                ares_process_fd(owner->handle, reading ? fd : ARES_SOCKET_BAD, reading ? ARES_SOCKET_BAD : fd);
                if (!watch->closed) arm(*owner, fd, watch);
                schedule(*owner);
            };
        };
        if (watch->readable && !watch->reading) {
            watch->reading = true;
            watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, ready(true));
        }
        if (watch->writable && !watch->writing) {
            watch->writing = true;
            watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, ready(false));
        }
    }

    // The channel's next time-out (a try that went unanswered), if any lookup waits.
    void schedule(Channel& channel) {
        if (!channel.handle) return;
        timeval left{};
        if (!ares_timeout(channel.handle, nullptr, &left)) {
            channel.timer.cancel();
            return;
        }
        // A millisecond late: c-ares counts a try as timed out only once its own clock has passed
        // the deadline, and would be asked again and again until it has.
        channel.timer.expires_after(std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec) +
                                    std::chrono::milliseconds(1));
        channel.timer.async_wait([this, weak = channel.weak_from_this()](const asio::error_code& error) {
            const auto owner = weak.lock();
            if (error || !owner || !owner->handle) return;
            ares_process_fd(owner->handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            schedule(*owner);
        });
    }

    static void answered(void* data, int status, int, ares_addrinfo* result) {
        const std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
        Outcome<std::vector<asio::ip::address>> outcome;
        auto found = status == ARES_SUCCESS ? addressesOf(result) : std::vector<asio::ip::address>{};
        if (result) ares_freeaddrinfo(result);
        if (status == ARES_SUCCESS && !found.empty())
            outcome = std::move(found);
        else
            outcome = std::make_exception_ptr(
                std::system_error(status == ARES_SUCCESS ? asio::error::no_data : lookupError(status)));
        auto& channel = *lookup->channel;
        Loop& loop = channel.loop;
        --channel.pending;
        loop.finish(lookup->host, outcome);
        // A channel whose configuration is out of date goes with its last lookup, once c-ares
        // has returned from the call that reported it.
        if (channel.pending == 0 && !loop.stopping_ && loop.current_.get() != &channel) {
            asio::post(loop.io_, [&loop, retired = lookup->channel] {
                if (retired->pending != 0) return;
                std::erase(loop.retiring_, retired);
                loop.destroy(retired);
            });
        }
    }

    void finish(const std::string& host, const Outcome<std::vector<asio::ip::address>>& outcome) {
        const auto found = inFlight_.find(host);
        if (found == inFlight_.end()) return;
        auto waiters = std::move(found->second);
        inFlight_.erase(found);
        for (auto& waiter : waiters) waiter(outcome);
    }

    const Options options_;
    // First: the channels' timers and descriptors belong to it and go before it does.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    bool stopping_ = false;
    std::shared_ptr<Channel> current_;
    std::vector<std::shared_ptr<Channel>> retiring_;
    std::map<std::string, std::vector<Waiter>> inFlight_;  // by name
    std::thread thread_;                                     // last: it runs what is above
};

HostLookup& HostLookup::system() {
    // Never destroyed: the process's exit need not end its lookups first.
    static auto* const shared = new AresHostLookup();
    return *shared;
}

AresHostLookup::AresHostLookup(Options options) : loop_(std::make_shared<Loop>(options)) {}

AresHostLookup::~AresHostLookup() { loop_->shutdown(); }

asio::awaitable<std::vector<asio::ip::address>> AresHostLookup::addresses(std::string host) {
    auto body = [this, &host](FlowCall::ValueCompletion<std::vector<asio::ip::address>> waiter) {
        loop_->lookUp(host, std::move(waiter));
    };
    co_return co_await FlowCall::value<std::vector<asio::ip::address>>(body);
}

}  // namespace vorlane
