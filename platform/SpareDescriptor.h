#pragma once
// A descriptor held in reserve for a listener whose process is out of descriptors: while none
// is left for a new connection, the spare is let go for a moment so that a waiting connection
// can be taken, answered with a refusal and closed, and the spare is then taken back. A browser
// thus hears "no" at once instead of waiting in the backlog for as long as the shortage lasts.
#include <cstddef>
#include <mutex>
#include <string_view>

namespace vorlane::platform {

class SpareDescriptor {
public:
    // Takes the spare now (none when the process is short of descriptors already; then each
    // refusal tries to take it first).
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    struct Refusals {
        std::size_t refused = 0;
        // A connection still waits: the spare's descriptor went to someone else meanwhile.
        bool stillWaiting = false;
    };
    // Refuses the connections waiting on the listening socket, one at a time through the
    // spare: each is sent `answer` (without waiting) and closed. Stops once none waits, or when
    // the spare's descriptor went to someone else meanwhile. Safe from any thread; refusals of
    // one spare run one at a time.
    Refusals refuseWaiting(int listener, std::string_view answer);

private:
    std::mutex mutex_;
    int spare_ = -1;
};

}  // namespace vorlane::platform
