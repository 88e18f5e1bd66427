#include "extension/EventLoops.h"

#include <string>

#include "platform/ThreadName.h"

namespace vorlane {

class EventLoops::Loop : public asio::io_context {
public:
    using asio::io_context::io_context;
    // Destroys the work queued on the loop and abandons what waits on its sockets and timers;
    // the loop's services stay until the loop is destroyed, so that objects of this loop that
    // are destroyed afterwards (by another loop's dropped work) still find them.
    using asio::io_context::shutdown;
};

EventLoops::EventLoops(unsigned sharedThreads, unsigned cores)
    : sharedThreads_(sharedThreads),
      shared_(std::make_unique<Loop>(static_cast<int>(sharedThreads))),
      control_(std::make_unique<Loop>(1)) {
    for (unsigned i = 0; i < cores; ++i) cores_.push_back(std::make_unique<Loop>(1));
}

EventLoops::~EventLoops() {
    stop();
    // Dropping one loop's work can destroy objects of another loop that has dropped its own
    // already; what they queue there as they go (a cancelled wait's completion) is dropped by
    // the second round, while every loop still exists.
    for (int round = 0; round < 2; ++round)
        for (Loop* loop : all()) loop->shutdown();
    cores_.clear();
    control_.reset();
    shared_.reset();
}

asio::io_context& EventLoops::shared() { return *shared_; }

asio::io_context& EventLoops::control() { return *control_; }

std::vector<EventLoops::Loop*> EventLoops::all() const {
    std::vector<Loop*> loops;
    for (const auto& core : cores_) loops.push_back(core.get());
    loops.push_back(control_.get());
    loops.push_back(shared_.get());
    return loops;
}

std::vector<asio::any_io_executor> EventLoops::coreExecutors() const {
    std::vector<asio::any_io_executor> executors;
    for (const auto& core : cores_) executors.push_back(core->get_executor());
    return executors;
}

void EventLoops::start() {
    for (Loop* loop : all()) guards_.push_back(asio::make_work_guard(*loop));
    for (unsigned i = 0; i < sharedThreads_; ++i)
        threads_.emplace_back([loop = shared_.get()] {
            platform::nameThisThread("vorlane-io");
            loop->run();
        });
    threads_.emplace_back([loop = control_.get()] {
        platform::nameThisThread("vorlane-control");
        loop->run();
    });
    for (std::size_t i = 0; i < cores_.size(); ++i)
        threads_.emplace_back([loop = cores_[i].get(), i] {
            platform::nameThisThread("vorlane-core-" + std::to_string(i));
            loop->run();
        });
}

void EventLoops::stop() {
    guards_.clear();
    for (Loop* loop : all()) loop->stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

}  // namespace vorlane
