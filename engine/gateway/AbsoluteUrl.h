#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// The components of an absolute URL (RFC 3986 "scheme://authority path ? query # fragment"),
// each exactly as written (no percent-decoding, no case folding, no dot-segment removal).
// A component that was not written at all is absent; one written empty is present and empty.
struct AbsoluteUrl {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;  // an IP literal keeps its brackets
    std::optional<std::string> port;  // the digits after ":", absent when no digit follows
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Parses text of the form scheme "://" authority path-abempty ["?" query] ["#" fragment].
    // Anything outside the grammar (a space, a bad percent escape, a relative reference)
    // gives no value.
    static std::optional<AbsoluteUrl> parse(std::string_view text);
};

}  // namespace vorlane
