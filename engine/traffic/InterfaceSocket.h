#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace vorlane {

// Binds a socket to one interface (SO_BINDTODEVICE) and gives it the engine's exempt firewall
// mark (SO_MARK) when one is set. Returns the first failure.
std::error_code bindSocket(int descriptor, const std::optional<std::string>& interfaceName,
                           std::optional<std::uint32_t> mark);

}  // namespace vorlane
