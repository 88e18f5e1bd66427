// The DNS message routines of DirectResolver: one A query, and a careful reader of its reply.
#include <string>

#include "engine/traffic/DNSWire.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/ProxyDNS.h"

namespace vorlane {
namespace {

using dnswire::kClassIN;
using dnswire::kHeaderSize;
using dnswire::kLongestLabel;
using dnswire::kNamePointer;
using dnswire::kRecursionDesiredFlag;
using dnswire::kResponseBit;
using dnswire::kTypeA;
using dnswire::put16;
using dnswire::read16;

constexpr std::size_t kMaximumMessage = 512;
constexpr std::size_t kRecordFixedSize = 10;  // type, class, time to live, data length

std::uint32_t read32(const Bytes& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

char asciiLower(std::uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The reply's question section (from the header up to `end`) repeats the query's, names
// compared without regard to ASCII case. Together with the identifier this makes a forged
// reply much harder to slip in.
bool sameQuestion(const Bytes& reply, std::size_t end, const Bytes& query) {
    if (end - kHeaderSize != query.size() - kHeaderSize) return false;
    for (std::size_t i = kHeaderSize; i < end; ++i) {
        if (asciiLower(reply[i]) != asciiLower(query[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<Bytes> DirectResolver::buildQuery(std::string_view host, std::uint16_t identifier) {
    Bytes message;
    put16(message, identifier);
    put16(message, kRecursionDesiredFlag);
    put16(message, 1);  // one question
    put16(message, 0);
    put16(message, 0);
    put16(message, 0);
    std::size_t start = 0;
    while (start <= host.size()) {
        const auto dot = host.find('.', start);
        const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!label.empty()) {
            if (label.size() > kLongestLabel) return std::nullopt;
            message.push_back(static_cast<std::uint8_t>(label.size()));
            message.insert(message.end(), label.begin(), label.end());
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    message.push_back(0);
    put16(message, kTypeA);
    put16(message, kClassIN);
    if (message.size() > kMaximumMessage) return std::nullopt;
    return message;
}

std::optional<std::size_t> DirectResolver::skipName(std::size_t offset, const Bytes& bytes) {
    while (offset < bytes.size()) {
        const std::uint8_t length = bytes[offset];
        if (length == 0) return offset + 1;
        if (length >= kNamePointer) {
            // Pointers are never followed: the name ends here.
            if (offset + 2 > bytes.size()) return std::nullopt;
            return offset + 2;
        }
        offset += 1 + length;
    }
    return std::nullopt;
}

std::optional<DirectResolver::Answer> DirectResolver::parseAnswer(const Bytes& reply, const Bytes& query) {
    if (reply.size() < kHeaderSize || query.size() < kHeaderSize) return std::nullopt;
    if (read16(reply, 0) != read16(query, 0)) return std::nullopt;
    if ((reply[2] & kResponseBit) == 0 || (reply[3] & 0x0F) != 0) return std::nullopt;
    if (read16(reply, 4) != 1) return std::nullopt;
    // The question must be there (not just the id): an answer to another question is no answer.
    const auto afterName = skipName(kHeaderSize, reply);
    if (!afterName || *afterName + 4 > reply.size()) return std::nullopt;
    std::size_t offset = *afterName + 4;
    if (!sameQuestion(reply, offset, query)) return std::nullopt;

    Answer answer;
    std::optional<std::uint32_t> smallest;
    const std::uint16_t count = read16(reply, 6);
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto afterOwner = skipName(offset, reply);
        if (!afterOwner || *afterOwner + kRecordFixedSize > reply.size()) return std::nullopt;
        const std::size_t fixed = *afterOwner;
        const std::uint16_t type = read16(reply, fixed);
        const std::uint32_t timeToLive = read32(reply, fixed + 4);
        const std::uint16_t length = read16(reply, fixed + 8);
        const std::size_t data = fixed + kRecordFixedSize;
        if (data + length > reply.size()) return std::nullopt;
        if (type == kTypeA && length == 4) {
            const std::string address = std::to_string(reply[data]) + "." + std::to_string(reply[data + 1]) + "." +
                                        std::to_string(reply[data + 2]) + "." + std::to_string(reply[data + 3]);
            if (!ProxyDNS::isPlaceholder(address)) {
                answer.addresses.push_back(address);
                smallest = smallest ? std::min(*smallest, timeToLive) : timeToLive;
            }
        }
        offset = data + length;
    }
    answer.timeToLive = smallest && *smallest != 0xFFFFFFFFu ? *smallest : 0;
    return answer;
}

}  // namespace vorlane
