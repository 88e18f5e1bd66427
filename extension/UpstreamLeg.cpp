#include "extension/UpstreamLeg.h"

namespace vorlane {

asio::awaitable<std::shared_ptr<StreamConnection>> UpstreamLeg::connect(const UpstreamConnect& connect,
                                                                        UpstreamTarget target) {
    std::shared_ptr<StreamConnection> upstream;
    try {
        upstream = co_await connect(std::move(target));
    } catch (...) {
        const std::lock_guard guard(lock_);
        connectFailure_ = std::current_exception();
        co_return nullptr;
    }
    bool closedMeanwhile = false;
    {
        // Stored and checked in one step: a close before it finds no upstream and this cancels
        // it; a close after it finds the upstream to cancel.
        const std::lock_guard guard(lock_);
        closedMeanwhile = closed_;
        if (!closed_) upstream_ = upstream;
    }
    if (closedMeanwhile) {
        upstream->cancel();
        co_return nullptr;
    }
    co_return upstream;
}

bool UpstreamLeg::adopt(std::shared_ptr<StreamRelay> shared) {
    const std::lock_guard guard(lock_);
    if (closed_) return false;
    shared_ = std::move(shared);
    return true;
}

std::optional<UpstreamLeg::Closed> UpstreamLeg::close() {
    std::shared_ptr<StreamConnection> upstream;
    std::shared_ptr<StreamRelay> shared;
    Closed closed;
    {
        const std::lock_guard guard(lock_);
        if (closed_) return std::nullopt;
        closed_ = true;
        upstream = upstream_;
        shared = shared_;
        closed.connectFailure = connectFailure_;
    }
    if (upstream) upstream->cancel();
    if (shared) shared->cancel();
    return closed;
}

std::exception_ptr UpstreamLeg::connectFailure() {
    const std::lock_guard guard(lock_);
    return connectFailure_;
}

}  // namespace vorlane
