#include "engine/control/ControlFrame.h"

#include <stdexcept>

namespace vorlane::ControlFrame {

Header header(std::size_t length) {
    if (length > UINT32_MAX) throw std::length_error("control message too long");
    const auto value = static_cast<std::uint32_t>(length);
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::size_t bodyLength(std::span<const char, kHeaderBytes> header) {
    std::uint32_t value = 0;
    for (const char byte : header) value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

std::string frame(std::string_view body) {
    const Header head = header(body.size());
    std::string bytes;
    bytes.reserve(head.size() + body.size());
    bytes.append(head.begin(), head.end());
    bytes.append(body);
    return bytes;
}

}  // namespace vorlane::ControlFrame
