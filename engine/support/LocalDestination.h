#pragma once
#include <optional>
#include <string_view>

namespace vorlane::LocalDestination {

// Whether a destination host is a loopback address literal: IPv4 127.0.0.0/8, ::1, or an
// IPv4-mapped 127.x address; one pair of surrounding brackets is allowed. Host names, "localhost"
// included, are not literals and give false, as does an absent host.
bool isLoopback(std::optional<std::string_view> host);

}  // namespace vorlane::LocalDestination
