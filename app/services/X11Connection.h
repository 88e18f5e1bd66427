#pragma once
// What our X11 layers share: opening a display, freeing xcb's replies, interning atoms.
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/xcb.h>

namespace vorlane::x11 {

// A reply of xcb, freed when it goes out of scope.
template <class Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    explicit operator bool() const { return reply != nullptr; }
    Reply* operator->() const { return reply; }
};

// A connection to `display` (default: $DISPLAY); null when there is no display or it refuses.
inline xcb_connection_t* openDisplay(const std::string& display) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    if (!name || !*name) return nullptr;
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}

inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookie, nullptr)};
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace vorlane::x11
