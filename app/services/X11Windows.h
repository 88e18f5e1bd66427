#pragma once
// The top-level windows of an X display, found by the process id their clients set
// (_NET_WM_PID), or for a window without it, the process the X server knows for its client (the
// X-Resource extension, local clients only): which process owns the active window, raising a
// process's window, and asking its windows to close the way a close button does
// (WM_DELETE_WINDOW).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace vorlane {

class X11Windows {
public:
    // A connection to `display` (default: $DISPLAY); absent when there is no display.
    static std::unique_ptr<X11Windows> connect(const std::string& display = {});
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    std::optional<std::int32_t> activePid();
    bool activate(std::int32_t pid);
    // Sends WM_DELETE_WINDOW to each window of the process that takes it; the number sent.
    int close(std::int32_t pid);

private:
    explicit X11Windows(xcb_connection_t* connection);
    std::uint32_t atom(const char* name);
    std::optional<std::int32_t> pidOf(std::uint32_t window);
    std::optional<std::int32_t> clientPid(std::uint32_t window);
    std::vector<std::uint32_t> windowsOf(std::int32_t pid);

    xcb_connection_t* connection_;
    std::uint32_t root_ = 0;
    bool resources_ = false;  // the server names the processes of its clients
};

}  // namespace vorlane
