#pragma once
// One-shot bridges from callback-style completions to awaitables.
//
// A platform call that reports its end through a completion callback becomes one awaitable
// that resumes exactly once: the first call of the callback decides the outcome and later calls
// are ignored. The callback may be copied, stored and called later from any thread.
//
// A callback whose last copy is destroyed without ever being called would otherwise leave its
// caller suspended for good; the bridge then resumes the caller with a std::system_error whose
// code is std::future_errc::broken_promise (see FirstResume::abandonedError).
//
// Callers: GCC 12 destroys a lambda (or any aggregate) created inside a co_await expression
// twice. Name the body first: `auto body = [...](...) {...}; co_await FlowCall::run(body);`.
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace vorlane {

// What a value callback reports: a value, or the error of the failed operation.
template <class T>
using Outcome = std::variant<T, std::exception_ptr>;

// Guards the one resumption of a suspended operation. Every resume after the first does
// nothing; the handle is taken out under the lock and resumed after it is released.
template <class T>
class FirstResume {
public:
    // Resumes the suspended operation with an error or a value (absent only with an error).
    using Handle = std::function<void(std::exception_ptr, std::optional<T>)>;

    explicit FirstResume(Handle handle) : handle_(std::move(handle)) {}
    FirstResume(const FirstResume&) = delete;
    FirstResume& operator=(const FirstResume&) = delete;

    // Still armed when the last holder lets go: nothing can resume the caller any more, so it is
    // resumed with abandonedError() rather than left waiting for ever.
    ~FirstResume() {
        if (handle_) (*handle_)(std::make_exception_ptr(abandonedError()), std::nullopt);
    }

    // The error a caller receives when its callback was dropped without being called.
    static std::system_error abandonedError() {
        return std::system_error(std::make_error_code(std::future_errc::broken_promise),
                                 "completion callback dropped without being called");
    }

    // Without an error resumes normally (only for T = std::monostate); with one, by throwing it.
    void resume(std::exception_ptr error)
        requires std::is_same_v<T, std::monostate>
    {
        if (error)
            deliver(std::move(error), std::nullopt);
        else
            deliver(nullptr, std::monostate{});
    }

    void resume(Outcome<T> outcome) {
        if (auto* error = std::get_if<std::exception_ptr>(&outcome))
            deliver(*error ? *error : std::make_exception_ptr(abandonedError()), std::nullopt);
        else
            deliver(nullptr, std::move(std::get<T>(outcome)));
    }

    // Resumes by throwing `error`; the same as resume() with an error, for either form.
    void fail(std::exception_ptr error) { deliver(std::move(error), std::nullopt); }

    bool armed() const {
        std::lock_guard lock(mutex_);
        return handle_.has_value();
    }

private:
    void deliver(std::exception_ptr error, std::optional<T> value) {
        std::optional<Handle> handle;
        {
            std::lock_guard lock(mutex_);
            handle.swap(handle_);
        }
        if (handle) (*handle)(std::move(error), std::move(value));
    }

    mutable std::mutex mutex_;
    std::optional<Handle> handle_;
};

namespace FlowCall {

// The callback of a call that reports only success or an error.
using Completion = std::function<void(std::exception_ptr)>;
// The callback of a call that reports a value or an error.
template <class T>
using ValueCompletion = std::function<void(Outcome<T>)>;

namespace detail {

// Lets a resumption that a foreign thread posted wait until that thread has returned from
// posting it.
struct Handoff {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;

    void release() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        released.notify_all();
    }
    void waitForRelease() {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return done; });
    }
};

// Suspends the caller and hands body a FirstResume that resumes it. The caller resumes on its
// own executor (never inside the callback's thread), and that executor counts as busy while
// the bridge is armed, so an io_context does not run out of work under a waiting caller.
//
// The caller may end, and its owner destroy the io_context, as soon as it resumes; the thread
// that resumes it may at that moment still be inside asio::post. So the resuming thread posts
// through an untracked copy of the executor and hands the work count to the posted function,
// which resumes the caller only once that thread has returned from posting.
template <class T, class Body>
asio::awaitable<T> suspend(Body body) {
    auto initiation = [&body](auto handler) {
        using Handler = decltype(handler);
        using Tracked = decltype(asio::prefer(asio::get_associated_executor(handler),
                                              asio::execution::outstanding_work.tracked));
        auto work = std::make_shared<std::optional<Tracked>>(
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked));
        auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resumeOnExecutor = [work, shared](std::exception_ptr error, std::optional<T> result) {
            auto handoff = std::make_shared<Handoff>();
            {
                Tracked tracked = std::move(**work);
                work->reset();
                auto plain = asio::prefer(tracked, asio::execution::outstanding_work.untracked);
                asio::post(plain, [shared, error = std::move(error), result = std::move(result),
                                   tracked = std::move(tracked), handoff]() mutable {
                    handoff->waitForRelease();
                    auto keepBusyUntilResumed = std::move(tracked);
                    auto h = std::move(**shared);
                    shared->reset();
                    std::move(h)(std::move(error), std::move(result));
                });
            }
            handoff->release();
        };
        auto guard = std::make_shared<FirstResume<T>>(resumeOnExecutor);
        // A body that throws instead of starting its call fails the operation with that error
        // (unless its callback has already decided the outcome).
        try {
            body(guard);
        } catch (...) {
            guard->fail(std::current_exception());
        }
    };
    auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                               void(std::exception_ptr, std::optional<T>)>(
        initiation, asio::use_awaitable);
    co_return std::move(*result);
}

}  // namespace detail

// Runs body with a callback that reports only success or an error; returns when the callback
// is first called without an error, throws the first call's error otherwise.
template <class Body>
asio::awaitable<void> run(Body body) {
    auto start = [&body](std::shared_ptr<FirstResume<std::monostate>> guard) {
        body(Completion([guard](std::exception_ptr error) { guard->resume(std::move(error)); }));
    };
    co_await detail::suspend<std::monostate>(start);
}

// Runs body with a callback that reports a value or an error; returns the first call's value
// or throws its error unchanged.
template <class T, class Body>
asio::awaitable<T> value(Body body) {
    auto start = [&body](std::shared_ptr<FirstResume<T>> guard) {
        body(ValueCompletion<T>([guard](Outcome<T> outcome) { guard->resume(std::move(outcome)); }));
    };
    co_return co_await detail::suspend<T>(start);
}

}  // namespace FlowCall

}  // namespace vorlane
