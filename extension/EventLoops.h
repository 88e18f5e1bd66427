#pragma once
// The daemon's event loops: one context run by several threads for the engine's own work
// (checks, lookups, timers, the gateways' listeners' upkeep), one for the control socket, and
// one single-thread context per core for connections that are served from their accept to
// their end on one thread: diverted flows and browser gateway clients alike, so that the
// daemon has one such thread per core whatever it serves.
//
// Work still queued when the loops stop may hold sockets and timers of any loop (a gateway's
// upkeep on the shared loop keeps listeners of the core loops; a client on a core loop keeps
// the provider and its timers of the shared loop). So the end comes in two steps: every loop
// drops its queued work while all of them still exist, then they are destroyed.
#include <memory>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace vorlane {

class EventLoops {
public:
    // `sharedThreads` threads for the shared loop, and `cores` core loops.
    EventLoops(unsigned sharedThreads, unsigned cores);
    ~EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    asio::io_context& shared();
    asio::io_context& control();
    // One executor per core loop.
    std::vector<asio::any_io_executor> coreExecutors() const;

    // Starts the threads: they run until stop(), even without work.
    void start();
    // Stops every loop and joins its threads; the work left queued stays until the loops go.
    void stop();

private:
    // An io_context whose queued work can be dropped before it is destroyed.
    class Loop;
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

    std::vector<Loop*> all() const;

    const unsigned sharedThreads_;
    std::unique_ptr<Loop> shared_;
    std::unique_ptr<Loop> control_;
    std::vector<std::unique_ptr<Loop>> cores_;
    std::vector<Guard> guards_;
    std::vector<std::thread> threads_;
};

}  // namespace vorlane
