// GCC 12 inlines Asio's recycling frame allocator into these coroutines and then takes the
// frame's own operator delete for a mismatch (the same false report the address-sanitizer
// build silences project-wide); clang keeps the check.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "extension/SniffRelay.h"

#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "engine/model/RuleError.h"
#include "engine/traffic/HostSniff.h"
#include "extension/FlowCalls.h"
#include "extension/FlowPumps.h"

namespace vorlane {
namespace {

constexpr std::size_t kRecordHeader = 5;
constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kRecordMajorVersion = 3;

}  // namespace

// The first-bytes reader's result, handed to whoever waits for it, once it is there.
class SniffRelay::FirstBytes {
public:
    using Waiter = std::function<void(const Outcome<Bytes>&)>;

    void set(Outcome<Bytes> outcome) {
        std::vector<Waiter> waiters;
        {
            const std::lock_guard guard(lock_);
            result_ = std::move(outcome);
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) waiter(*result_);
    }
    // Calls `waiter` with the result, now when it is there already.
    void whenReady(Waiter waiter) {
        {
            const std::lock_guard guard(lock_);
            if (!result_) {
                waiters_.push_back(std::move(waiter));
                return;
            }
        }
        waiter(*result_);
    }

private:
    std::mutex lock_;
    std::optional<Outcome<Bytes>> result_;  // set once
    std::vector<Waiter> waiters_;
};

SniffRelay::SniffRelay(std::shared_ptr<AppProxyTCPFlow> flow, Callbacks callbacks, UpstreamConnect connect,
                       StartWait wait, std::shared_ptr<platform::PipePool> pipes)
    : flow_(std::move(flow)),
      callbacks_(std::move(callbacks)),
      connect_(std::move(connect)),
      wait_(std::move(wait)),
      pipes_(std::move(pipes)),
      firstBytes_(std::make_shared<FirstBytes>()) {}

void SniffRelay::start(asio::any_io_executor executor) {
    auto body = [self = shared_from_this(), executor]() -> asio::awaitable<void> { co_await self->run(executor); };
    asio::co_spawn(executor, std::move(body), asio::detached);
}

asio::awaitable<void> SniffRelay::readFirstBytes(std::shared_ptr<AppProxyTCPFlow> flow,
                                                 std::shared_ptr<FirstBytes> result) {
    try {
        Bytes buffer = co_await FlowCalls::read(flow);
        if (buffer.empty()) {
            result->set(std::move(buffer));
            co_return;
        }
        // A TLS record is read to its end (its 5-byte header too), and so is the head of a plain
        // HTTP request: a name in a later segment must still decide the site, or a pinned site's
        // flow would be decided without it.
        auto incomplete = [&buffer] {
            const auto missing = HostSniff::missingRecordBytes(buffer);
            const bool partialHeader = buffer.size() < kRecordHeader && buffer[0] == kHandshakeRecord &&
                                       (buffer.size() < 2 || buffer[1] == kRecordMajorVersion);
            return (missing && *missing > 0) || partialHeader || HostSniff::isIncompleteHTTPHead(buffer);
        };
        while (buffer.size() < kFirstBytesLimit && incomplete()) {
            Bytes more = co_await FlowCalls::read(flow);
            if (more.empty()) break;
            buffer.insert(buffer.end(), more.begin(), more.end());
        }
        result->set(std::move(buffer));
    } catch (...) {
        result->set(std::current_exception());
    }
}

asio::awaitable<std::optional<Bytes>> SniffRelay::firstBytesInTime(asio::any_io_executor executor) {
    std::function<void()> withdraw;
    auto body = [this, &executor, &withdraw](FlowCall::ValueCompletion<std::optional<Bytes>> done) {
        // A reader error counts as no bytes.
        firstBytes_->whenReady([done](const Outcome<Bytes>& outcome) {
            if (const auto* bytes = std::get_if<Bytes>(&outcome))
                done(std::optional<Bytes>(*bytes));
            else
                done(std::optional<Bytes>());
        });
        auto fire = [done] { done(std::optional<Bytes>()); };
        if (wait_) {
            withdraw = wait_(fire);
        } else {
            auto timer = std::make_shared<asio::steady_timer>(executor, kFirstBytesWait);
            timer->async_wait([fire](const std::error_code& error) {
                if (!error) fire();
            });
            withdraw = [timer] { timer->cancel(); };
        }
    };
    auto bytes = co_await FlowCall::value<std::optional<Bytes>>(body);
    if (withdraw) withdraw();
    co_return bytes;
}

asio::awaitable<void> SniffRelay::run(asio::any_io_executor executor) {
    try {
        co_await FlowCalls::open(flow_);
    } catch (...) {
        closeWith(std::current_exception());
        co_return;
    }
    // The reader is a task of its own: it goes on when the wait gives up, and it is the only one
    // to read from the flow until its result has been taken.
    auto reader = [flow = flow_, result = firstBytes_]() -> asio::awaitable<void> {
        co_await readFirstBytes(flow, result);
    };
    asio::co_spawn(executor, std::move(reader), asio::detached);

    const std::optional<Bytes> inTime = co_await firstBytesInTime(executor);
    const SniffPlan plan = callbacks_.decide(inTime);
    const bool bound = callbacks_.bind(plan);
    if (const auto* refuse = std::get_if<SniffPlan::Refuse>(&plan.value)) {
        closeWith(std::make_exception_ptr(RuleError(refuse->text)));
        co_return;
    }
    if (!bound) {
        closeWith(std::make_exception_ptr(RuleError("app mode changed")));
        co_return;
    }
    const auto& connect = std::get<SniffPlan::Connect>(plan.value);
    {
        const std::lock_guard guard(lock_);
        route_ = connect.route;
        target_ = connect.target;
    }

    const auto upstream = co_await leg_.connect(connect_, connect.target);
    if (!upstream) {
        closeWith(leg_.connectFailure());  // nothing when a close came first
        co_return;
    }
    const auto route = connect.route;
    if (callbacks_.opened) callbacks_.opened(route);

    auto counted = [this, route](std::size_t bytes) {
        if (callbacks_.counted) callbacks_.counted(route, bytes);
    };
    bool appSends = false;
    try {
        // Now without a limit: whatever the app sends first goes upstream first.
        auto body = [this](FlowCall::ValueCompletion<Bytes> done) {
            firstBytes_->whenReady([done](const Outcome<Bytes>& outcome) { done(outcome); });
        };
        Bytes first = co_await FlowCall::value<Bytes>(body);
        const std::size_t size = first.size();
        // Empty first bytes: the app finished without sending, and no app pump runs.
        appSends = size > 0;
        co_await upstream->send(std::move(first), !appSends);
        if (appSends) counted(size);
    } catch (...) {
        closeWith(std::current_exception());
        co_return;
    }
    auto fail = [this](std::exception_ptr error) { closeWith(std::move(error)); };
    // Named: GCC 12 can destroy a lambda made inside a co_await expression twice.
    auto adopting = [this](std::shared_ptr<StreamRelay> shared) { return leg_.adopt(std::move(shared)); };
    const auto failure = co_await FlowPumps::relay(executor, flow_, upstream, counted, appSends, fail, adopting, pipes_);
    if (!failure) closeWith(nullptr);
}

void SniffRelay::close(const std::optional<RuleError>& error) { closeWith(FlowCalls::asError(error)); }

void SniffRelay::closeWith(std::exception_ptr error) {
    const auto closed = leg_.close();
    if (!closed) return;
    std::optional<Uuid> route;
    std::optional<UpstreamTarget> target;
    {
        const std::lock_guard guard(lock_);
        route = route_;
        target = target_;
    }
    FlowCalls::closeBoth(*flow_, error);
    if (callbacks_.finished) callbacks_.finished(route, target, closed->connectFailure);
}

}  // namespace vorlane
