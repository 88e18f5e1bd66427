#include "app/services/X11Windows.h"

#include <xcb/res.h>

#include "app/services/X11Connection.h"

namespace vorlane {
namespace {

constexpr std::uint32_t kSourceIndicationApplication = 1;  // _NET_ACTIVE_WINDOW from an app
constexpr int kMaximumDepth = 3;  // window managers put each client inside one or two frames
constexpr std::uint8_t kResourceMajor = 1;  // the X-Resource version that names client processes
constexpr std::uint8_t kResourceMinor = 2;

using x11::Freed;

}  // namespace

std::unique_ptr<X11Windows> X11Windows::connect(const std::string& display) {
    xcb_connection_t* connection = x11::openDisplay(display);
    if (!connection) return nullptr;
    return std::unique_ptr<X11Windows>(new X11Windows(connection));
}

X11Windows::X11Windows(xcb_connection_t* connection) : connection_(connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    // Client process ids came with version 1.2 of the X-Resource extension.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_res_id);
    if (extension && extension->present) {
        Freed<xcb_res_query_version_reply_t> version{xcb_res_query_version_reply(
            connection_, xcb_res_query_version(connection_, kResourceMajor, kResourceMinor), nullptr)};
        resources_ = version && (version.reply->server_major > kResourceMajor ||
                                 (version.reply->server_major == kResourceMajor && version.reply->server_minor >= kResourceMinor));
    }
}

X11Windows::~X11Windows() { xcb_disconnect(connection_); }

std::uint32_t X11Windows::atom(const char* name) { return x11::internAtom(connection_, name); }

std::optional<std::int32_t> X11Windows::pidOf(std::uint32_t window) {
    const auto cookie = xcb_get_property(connection_, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, nullptr)};
    if (!reply || xcb_get_property_value_length(reply.reply) < 4) return clientPid(window);
    return static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply)));
}

std::optional<std::int32_t> X11Windows::clientPid(std::uint32_t window) {
    if (!resources_) return std::nullopt;
    // The client that made the window, as the server knows it: only for a client on this machine.
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Freed<xcb_res_query_client_ids_reply_t> reply{
        xcb_res_query_client_ids_reply(connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr)};
    if (!reply) return std::nullopt;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.reply); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
        if (!(ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
        if (xcb_res_client_id_value_value_length(ids.data) < 1) continue;
        return static_cast<std::int32_t>(*xcb_res_client_id_value_value(ids.data));
    }
    return std::nullopt;
}

std::vector<std::uint32_t> X11Windows::windowsOf(std::int32_t pid) {
    std::vector<std::uint32_t> found;
    std::vector<std::pair<std::uint32_t, int>> pending{{root_, 0}};
    while (!pending.empty()) {
        const auto [window, depth] = pending.back();
        pending.pop_back();
        if (depth > 0 && pidOf(window) == pid) {
            found.push_back(window);
            continue;
        }
        if (depth >= kMaximumDepth) continue;
        Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr)};
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree.reply);
        for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i) pending.emplace_back(children[i], depth + 1);
    }
    return found;
}

std::optional<std::int32_t> X11Windows::activePid() {
    const auto cookie = xcb_get_property(connection_, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, nullptr)};
    if (!reply || xcb_get_property_value_length(reply.reply) < 4) return std::nullopt;
    const auto window = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    return pidOf(window);
}

bool X11Windows::activate(std::int32_t pid) {
    const auto windows = windowsOf(pid);
    if (windows.empty()) return false;
    const std::uint32_t activeWindow = atom("_NET_ACTIVE_WINDOW");
    for (const auto window : windows) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = activeWindow;
        event.data.data32[0] = kSourceIndicationApplication;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(connection_);
    return true;
}

int X11Windows::close(std::int32_t pid) {
    const std::uint32_t protocols = atom("WM_PROTOCOLS");
    const std::uint32_t deleteWindow = atom("WM_DELETE_WINDOW");
    int asked = 0;
    for (const auto window : windowsOf(pid)) {
        const auto cookie = xcb_get_property(connection_, 0, window, protocols, XCB_ATOM_ATOM, 0, 32);
        Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, nullptr)};
        if (!reply) continue;
        const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
        const int count = xcb_get_property_value_length(reply.reply) / 4;
        bool takesDelete = false;
        for (int i = 0; i < count; ++i) takesDelete = takesDelete || atoms[i] == deleteWindow;
        if (!takesDelete) continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        ++asked;
    }
    xcb_flush(connection_);
    return asked;
}

}  // namespace vorlane
