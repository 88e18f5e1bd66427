#pragma once
// The editable text form of one proxy, as the proxy form holds it before it becomes a profile
// and a password: the port is text, so that every keystroke can be held and judged. One
// validation for every proxy form, the profile a valid draft becomes, and the paste rule that
// turns a whole proxy line typed into the server field into filled fields. A server address may
// be a bare IPv6 address; it is shown in brackets wherever a port follows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

struct ProxyDraft {
    std::string name;
    std::string host;
    std::string port;
    std::string username;
    std::string password;  // never part of a profile; handed to the model beside it
    ProxyKind kind = ProxyKind::socks5;

    // Five empty texts and SOCKS5.
    ProxyDraft() = default;
    // The draft of a stored proxy with its stored password (empty when it has none).
    ProxyDraft(const ProxyProfile& proxy, std::string storedPassword);

    // The message of the first check that fails, in the interface language; absent when valid.
    std::optional<std::string> validationError() const;
    // The profile this draft becomes under `id`; absent while it is not valid.
    std::optional<ProxyProfile> profile(const Uuid& id) const;

    // Server takes a new text: a whole proxy line fills the fields (host, port, login,
    // password, type), and a name that is empty or the default name becomes the host. Anything
    // else stays in Server as typed. Returns whether the line was taken apart.
    bool setHost(std::string text);
    // Empties the password, overwriting its bytes first.
    void forgetPassword();

    // A port text: ASCII digits after at most one "+", leading zeros allowed, 1 to 65535.
    static std::optional<std::uint16_t> readPort(std::string_view text);
    // A host that is, whole, an IPv6 address (no brackets, no zone).
    static bool isIPv6Address(std::string_view host);

    friend bool operator==(const ProxyDraft&, const ProxyDraft&) = default;
};

// "host:port", or "[address]:port" for an IPv6 address.
std::string serverText(const std::string& host, std::uint16_t port);

}  // namespace vorlane
