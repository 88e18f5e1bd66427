#pragma once
// The one reader of absolute URLs: RFC 3986 "scheme://authority path [?query] [#fragment]",
// where, as in IRIs (RFC 3987), non-ASCII bytes count as allowed characters in every component
// (a pasted https://bücher.example/ is read; the local gateway refuses non-ASCII request
// targets itself). Every component is kept exactly as written: no percent-decoding, no case
// folding, no dot-segment removal. A component that was not written at all is absent; one
// written empty is present and empty.
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

struct Url {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;  // after the first ":" of the user information
    std::string host;                     // an IP literal without its brackets
    bool bracketed = false;               // the host was an IP literal in brackets
    std::optional<std::string> port;      // the digits after ":", absent when no digit follows
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Absent for text outside the grammar: no valid scheme followed by "://", a character a
    // component does not allow (a space, a bad percent escape), a malformed IP literal or port.
    static std::optional<Url> parse(std::string_view text);
};

}  // namespace vorlane
