#pragma once
// Reads the authority of an absolute URL (RFC 3986: scheme "://" [userinfo "@"] host [":" port]),
// the part that names the server. Path, query and fragment are not examined.
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

struct UrlAuthority {
    std::string scheme;
    std::optional<std::string> userinfo;
    // A registered name, percent-escapes decoded when they decode to UTF-8; an IP literal without
    // its brackets. Non-ASCII characters are accepted in a registered name, as in IRIs.
    std::string host;
    bool bracketed = false;
    std::optional<std::string> port;  // digits only, possibly empty
};

// Absent when the text does not begin with a valid scheme followed by "://", or when the
// authority holds characters that RFC 3986 does not allow there.
std::optional<UrlAuthority> parseUrlAuthority(std::string_view text);

}  // namespace vorlane
