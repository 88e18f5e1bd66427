#pragma once
// The framing of the engine's control socket: each message is a 4-byte big-endian length
// followed by that many bytes of JSON. A connection carries one request and one reply.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/protocol/EngineRequest.h"

namespace vorlane::ControlFrame {

inline constexpr std::size_t kHeaderBytes = 4;
// The largest request the daemon reads (a longer one is answered "unknown command").
inline constexpr std::size_t kMaxRequestBytes = EngineRequest::kMaxMessageBytes;
// The largest reply a client accepts: a full status (incidents, per-minute activity of every
// busy site, exit reports) can outgrow the request limit, so replies get more room.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1'048'576;

using Header = std::array<char, kHeaderBytes>;

// The header of a body of `length` bytes; `length` must fit in 32 bits.
Header header(std::size_t length);
// The body length a header announces.
std::size_t bodyLength(std::span<const char, kHeaderBytes> header);
// The header followed by the body.
std::string frame(std::string_view body);

}  // namespace vorlane::ControlFrame
