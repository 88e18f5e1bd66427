#pragma once
#include <cstdint>
#include <vector>

namespace vorlane {

// Raw bytes as they travel through the engine (messages, stream data, tokens).
using Bytes = std::vector<std::uint8_t>;

}  // namespace vorlane
