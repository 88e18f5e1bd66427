#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>

namespace vorlane {

// Spreads connections over executors (one single-threaded context per core, say): each new
// connection goes to the executor with the fewest live connections, so long-lived busy ones
// never bunch on a few threads the way turns taken in order let them. Safe from any thread.
class LeastLoaded {
public:
    // One connection's place: it counts as its executor's load until the lease is dropped.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& other) noexcept {
            load_ = std::move(other.load_);  // the old counter goes down while its owner is still held
            owner_ = std::move(other.owner_);
            executor_ = std::move(other.executor_);
            index_ = other.index_;
            return *this;
        }
        ~Lease();
        const asio::any_io_executor& executor() const { return executor_; }
        // The executor's place in the list the spreading was made with.
        std::size_t index() const { return index_; }

    private:
        friend class LeastLoaded;
        struct Release {
            void operator()(std::atomic<std::size_t>* load) const { load->fetch_sub(1, std::memory_order_relaxed); }
        };
        asio::any_io_executor executor_;
        std::size_t index_ = 0;
        std::shared_ptr<void> owner_;                                  // keeps the counters alive
        std::unique_ptr<std::atomic<std::size_t>, Release> load_;  // the counter this lease adds to
    };

    // At least one executor.
    explicit LeastLoaded(std::vector<asio::any_io_executor> executors);

    Lease assign();
    // The executor at `preferred` (where a connection already is, say) unless another one has
    // fewer live connections; then the least loaded one, as assign() picks it.
    Lease assign(std::size_t preferred);
    // The live connections of each executor, in the given order.
    std::vector<std::size_t> loads() const;

private:
    Lease lease(std::size_t index);

    struct Slot {
        asio::any_io_executor executor;
        std::atomic<std::size_t> load{0};
    };
    std::shared_ptr<std::vector<Slot>> slots_;
};

}  // namespace vorlane
