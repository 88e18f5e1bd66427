#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <asio/io_context.hpp>

#include "engine/support/CallbackBridge.h"
#include "testkit/AsyncRun.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

struct FlowFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CallbackBridgeTest : public ::testing::Test {
protected:
    // Runs FlowCall::run with `body`; returns the error it threw, or null.
    template <class Body>
    std::exception_ptr runOutcome(Body body) {
        try {
            testkit::runAsync(io, FlowCall::run(std::move(body)), 5s);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    asio::io_context io;
};

TEST_F(CallbackBridgeTest, RunReturnsOrThrowsTheFirstOutcome) {
    const auto error = std::make_exception_ptr(FlowFailure("flow closed"));
    struct Case {
        const char* name;
        std::vector<std::exception_ptr> calls;  // the callback's calls, in order
        std::exception_ptr expected;
    } cases[] = {
        {"success", {nullptr}, nullptr},
        {"error", {error}, error},
        {"success, then error", {nullptr, error}, nullptr},
        {"error, then success", {error, nullptr}, error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called synchronously, before body returns.
        const auto thrown = runOutcome([&](FlowCall::Completion done) {
            for (const auto& call : c.calls) done(call);
        });
        EXPECT_EQ(thrown, c.expected);  // the very same error value
    }
}

TEST_F(CallbackBridgeTest, BodyThatThrowsFailsTheOperationOnce) {
    const auto thrown = runOutcome([](FlowCall::Completion) { throw FlowFailure("could not start"); });
    ASSERT_TRUE(thrown);
    EXPECT_THROW(std::rethrow_exception(thrown), FlowFailure);
    // The callback came first: its outcome stands.
    EXPECT_FALSE(runOutcome([](FlowCall::Completion done) {
        done(nullptr);
        throw FlowFailure("too late");
    }));
    io.restart();
    EXPECT_EQ(io.poll(), 0u);
}

TEST_F(CallbackBridgeTest, ValueReturnsTheFirstValueOrError) {
    auto body = [](FlowCall::ValueCompletion<std::string> done) {
        done(std::string("first"));
        done(std::string("second"));
    };
    EXPECT_EQ(testkit::runAsync(io, FlowCall::value<std::string>(body), 5s), "first");

    auto failing = [](FlowCall::ValueCompletion<std::string> done) {
        done(std::make_exception_ptr(FlowFailure("no data")));
        done(std::string("late"));
    };
    EXPECT_THROW(testkit::runAsync(io, FlowCall::value<std::string>(failing), 5s), FlowFailure);
}

TEST_F(CallbackBridgeTest, ConcurrentCallbackStoredAndCalledLaterFromAnotherThread) {
    std::thread caller;
    auto body = [&](FlowCall::ValueCompletion<int> done) {
        caller = std::thread([done] {
            std::this_thread::sleep_for(20ms);
            done(42);
        });
    };
    EXPECT_EQ(testkit::runAsync(io, FlowCall::value<int>(body), 5s), 42);
    caller.join();
}

// A worker thread that completes the call may still be returning from the hand-off when the
// caller's coroutine ends and its owner destroys the io_context at once; the caller resumes
// only after the worker is done with the context.
TEST(CallbackBridgeContextTest, ConcurrentCallbackFromAWorkerThatOutlivesTheContext) {
    for (int round = 0; round < 200; ++round) {
        std::thread worker;
        {
            asio::io_context context;
            auto body = [&](FlowCall::ValueCompletion<int> done) { worker = std::thread([done] { done(7); }); };
            ASSERT_EQ(testkit::runAsync(context, FlowCall::value<int>(body), 5s), 7) << "round " << round;
        }
        worker.join();
    }
}

TEST_F(CallbackBridgeTest, ConcurrentCallbacksResumeExactlyOnce) {
    for (int round = 0; round < 50; ++round) {
        std::vector<std::thread> callers;
        std::atomic<bool> go{false};
        auto body = [&](FlowCall::ValueCompletion<int> done) {
            for (int i = 0; i < 4; ++i)
                callers.emplace_back([done, i, &go] {
                    while (!go) std::this_thread::yield();
                    done(i);
                });
            go = true;
        };
        const int winner = testkit::runAsync(io, FlowCall::value<int>(body), 5s);
        for (auto& caller : callers) caller.join();
        EXPECT_GE(winner, 0);
        EXPECT_LT(winner, 4);
        // Nothing else is left to resume the (finished) operation a second time.
        EXPECT_EQ(io.poll(), 0u);
    }
}

TEST_F(CallbackBridgeTest, ConcurrentCallbackDroppedUnfiredResumesWithAnError) {
    // Dropped at once, inside body.
    auto thrown = runOutcome([](FlowCall::Completion) {});
    ASSERT_TRUE(thrown);
    try {
        std::rethrow_exception(thrown);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::future_errc::broken_promise));
    }

    // Kept for a while on another thread, then released without a call.
    std::thread holder;
    auto keepThenDrop = [&](FlowCall::ValueCompletion<int> done) {
        holder = std::thread([done = std::move(done)]() mutable {
            std::this_thread::sleep_for(20ms);
            done = nullptr;
        });
    };
    EXPECT_THROW(testkit::runAsync(io, FlowCall::value<int>(keepThenDrop), 5s), std::system_error);
    holder.join();
}

TEST_F(CallbackBridgeTest, KeptCallbackKeepsTheCallerWaiting) {
    FlowCall::Completion kept;
    bool finished = false;
    auto body = [&](FlowCall::Completion done) { kept = std::move(done); };
    asio::co_spawn(io, FlowCall::run(body), [&](std::exception_ptr) { finished = true; });
    io.run_for(50ms);
    EXPECT_FALSE(finished);  // no time limit of its own
    kept(nullptr);
    io.restart();
    io.run_for(1s);
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vorlane
