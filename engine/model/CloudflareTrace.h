#pragma once
// Reader of the CDN trace page "/cdn-cgi/trace": lines of key=value.
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::CloudflareTrace {

struct Result {
    std::optional<std::string> ip;       // the "ip" value as given
    std::optional<std::string> country;  // "loc" upper-cased, when two characters and not "XX"

    friend bool operator==(const Result&, const Result&) = default;
};

Result parse(std::string_view text);

}  // namespace vorlane::CloudflareTrace
