#pragma once
// What a window system offers a small floating window such as the pill: present on every
// workspace and above other windows, and a shape so that clicks outside the drawn part reach the
// windows beneath, and so that, where nothing composites windows, the see-through part of it is
// not painted over them. Window ids are the window system's own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlane {

struct FloatingRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class FloatingWindows {
public:
    virtual ~FloatingWindows() = default;
    // Marks the window sticky (every workspace), above the others and out of the task list;
    // asked again each time it is shown, since a window manager drops the marks of a hidden one.
    virtual void pin(std::uint64_t window) = 0;
    // Only these rectangles (window coordinates, device pixels) take the pointer; where no
    // compositing manager runs, they are also all of the window that is drawn.
    virtual void setShape(std::uint64_t window, const std::vector<FloatingRect>& region) = 0;
};

// The X11 form (EWMH states, and the XShape input region and, without a compositing manager, the
// bounding shape), on `display` (default: $DISPLAY); absent when there is no X display.
std::unique_ptr<FloatingWindows> connectX11FloatingWindows(const std::string& display = {});

}  // namespace vorlane
