#include <algorithm>
#include <array>
#include <cstring>

#include <xcb/shape.h>

#include "app/services/FloatingWindows.h"
#include "app/services/X11Connection.h"

namespace vorlane {
namespace {

constexpr std::uint32_t kStateAdd = 1;                       // _NET_WM_STATE action
constexpr std::uint32_t kSourceApplication = 1;              // source indication of a client message
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;           // _NET_WM_DESKTOP of a sticky window
constexpr std::uint32_t kRedirectMask =
    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

class X11FloatingWindows final : public FloatingWindows {
public:
    explicit X11FloatingWindows(xcb_connection_t* connection) : connection_(connection) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        wmState_ = atom("_NET_WM_STATE");
        wmDesktop_ = atom("_NET_WM_DESKTOP");
        compositorSelection_ = atom("_NET_WM_CM_S0");  // the first screen's, whose root this uses
        states_ = {atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                   atom("_NET_WM_STATE_SKIP_PAGER")};
    }
    ~X11FloatingWindows() override { xcb_disconnect(connection_); }

    void pin(std::uint64_t id) override {
        const auto window = static_cast<xcb_window_t>(id);
        // A window not yet mapped carries its states as properties; a mapped one asks the window
        // manager by message (it ignores a changed property then).
        std::vector<xcb_atom_t> states = currentStates(window);
        for (const auto state : states_) {
            if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
        }
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState_, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(states.size()), states.data());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmDesktop_, XCB_ATOM_CARDINAL, 32, 1,
                            &kAllDesktops);
        for (std::size_t i = 0; i < states_.size(); i += 2) {
            send(window, wmState_, {kStateAdd, states_[i], i + 1 < states_.size() ? states_[i + 1] : 0, kSourceApplication, 0});
        }
        send(window, wmDesktop_, {kAllDesktops, kSourceApplication, 0, 0, 0});
        xcb_flush(connection_);
    }

    void setShape(std::uint64_t id, const std::vector<FloatingRect>& region) override {
        std::vector<xcb_rectangle_t> rectangles;
        rectangles.reserve(region.size());
        for (const auto& r : region) {
            rectangles.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                                  static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)});
        }
        const auto window = static_cast<xcb_window_t>(id);
        const auto count = static_cast<std::uint32_t>(rectangles.size());
        xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             count, rectangles.data());
        // Without a compositing manager the clear pixels of a translucent window are drawn
        // black: the window itself takes the shape. With one, the whole window stays (its
        // soft edges are blended).
        if (compositing()) {
            xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
        } else {
            xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window,
                                 0, 0, count, rectangles.data());
        }
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name) { return x11::internAtom(connection_, name); }

    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    bool compositing() {
        const auto cookie = xcb_get_selection_owner(connection_, compositorSelection_);
        x11::Freed<xcb_get_selection_owner_reply_t> reply{xcb_get_selection_owner_reply(connection_, cookie, nullptr)};
        return reply && reply->owner != XCB_NONE;
    }

    std::vector<xcb_atom_t> currentStates(xcb_window_t window) {
        const auto cookie = xcb_get_property(connection_, 0, window, wmState_, XCB_ATOM_ATOM, 0, 64);
        x11::Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, nullptr)};
        std::vector<xcb_atom_t> out;
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.reply));
            out.assign(values, values + xcb_get_property_value_length(reply.reply) / 4);
        }
        return out;
    }

    void send(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        std::memcpy(event.data.data32, data.data(), sizeof(event.data.data32));
        xcb_send_event(connection_, 0, root_, kRedirectMask, reinterpret_cast<const char*>(&event));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t wmState_ = 0;
    xcb_atom_t wmDesktop_ = 0;
    xcb_atom_t compositorSelection_ = 0;
    std::vector<xcb_atom_t> states_;
};

}  // namespace

std::unique_ptr<FloatingWindows> connectX11FloatingWindows(const std::string& display) {
    xcb_connection_t* connection = x11::openDisplay(display);
    if (!connection) return nullptr;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11FloatingWindows>(connection);
}

}  // namespace vorlane
