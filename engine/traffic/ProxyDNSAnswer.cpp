// Answers one DNS query message with a placeholder address (A, class IN), an empty answer
// (other types of class IN) or REFUSED (other classes). Malformed queries get no reply at all.
#include <array>
#include <bitset>

#include "engine/support/Text.h"
#include "engine/traffic/DNSWire.h"
#include "engine/traffic/ProxyDNS.h"

namespace vorlane {
namespace {

using dnswire::kClassIN;
using dnswire::kHeaderSize;
using dnswire::kLongestLabel;
using dnswire::kNamePointer;
using dnswire::kRecursionDesiredFlag;
using dnswire::kRefused;
using dnswire::kTypeA;
using dnswire::put16;
using dnswire::read16;

constexpr std::size_t kMaximumQuerySize = 4096;
constexpr std::size_t kMaximumNameSize = 253;  // sum of (label length + 1)

constexpr std::uint8_t kHighestStandardQueryFlags = 0x07;  // QR clear, opcode 0; AA, TC, RD free
constexpr std::uint8_t kRecursionDesired = 0x01;

constexpr std::uint16_t kResponseFlags = 0x8080;  // QR and RA
constexpr std::uint16_t kNoError = 0;

constexpr std::array<std::uint8_t, 2> kPointerToQuestion = {0xC0, 0x0C};
constexpr std::uint32_t kAnswerTTL = 5;

bool isLabelByte(std::uint8_t byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           byte == '_' || byte == '-';
}

struct Question {
    std::vector<std::span<const std::uint8_t>> labels;
    std::uint16_t type = 0;
    std::uint16_t qclass = 0;
};

// Whether a compression pointer in the question name is followed, or leaves the question unread.
enum class Pointers { followed, unread };

// Walks the question name at offset 12, following compression pointers where asked (each offset
// visited at most once, so loops end).
std::optional<Question> readQuestion(std::span<const std::uint8_t> query, Pointers pointers) {
    Question question;
    std::bitset<kMaximumQuerySize> visited;
    bool followedPointer = false;
    std::size_t resume = 0;
    std::size_t nameSize = 0;
    std::size_t p = kHeaderSize;
    for (;;) {
        if (visited.test(p)) return std::nullopt;
        visited.set(p);
        const std::uint8_t b = query[p];
        if (b == 0) {
            const std::size_t begin = followedPointer ? resume : p + 1;
            if (question.labels.empty() || begin + 4 > query.size()) return std::nullopt;
            question.type = read16(query, begin);
            question.qclass = read16(query, begin + 2);
            return question;
        }
        if ((b & kNamePointer) == kNamePointer) {
            if (pointers == Pointers::unread || p + 1 >= query.size()) return std::nullopt;
            const std::size_t target = static_cast<std::size_t>(b & ~kNamePointer) << 8 | query[p + 1];
            if (!followedPointer) {
                resume = p + 2;
                followedPointer = true;
            }
            if (target >= query.size()) return std::nullopt;
            p = target;
            continue;
        }
        if (b > kLongestLabel || p + 1 + b > query.size()) return std::nullopt;
        const auto label = query.subspan(p + 1, b);
        for (const std::uint8_t byte : label)
            if (!isLabelByte(byte)) return std::nullopt;
        nameSize += b + 1u;
        if (nameSize > kMaximumNameSize) return std::nullopt;
        question.labels.push_back(label);
        p += 1u + b;
        if (p >= query.size()) return std::nullopt;
    }
}

// The question of a standard query of one question, and its name.
std::optional<std::pair<Question, std::string>> readStandardQuery(std::span<const std::uint8_t> query,
                                                                  Pointers pointers = Pointers::followed) {
    if (query.size() < kHeaderSize || query.size() > kMaximumQuerySize) return std::nullopt;
    if (query[2] > kHighestStandardQueryFlags) return std::nullopt;
    if (read16(query, 4) != 1) return std::nullopt;
    if (query.size() == kHeaderSize) return std::nullopt;
    auto question = readQuestion(query, pointers);
    if (!question) return std::nullopt;
    std::string domain;
    for (const auto& label : question->labels) {
        if (!domain.empty()) domain.push_back('.');
        domain.append(label.begin(), label.end());
    }
    return std::pair{std::move(*question), std::move(domain)};
}

}  // namespace

std::optional<std::string> ProxyDNS::questionName(std::span<const std::uint8_t> query) {
    auto read = readStandardQuery(query, Pointers::unread);
    if (!read) return std::nullopt;
    return std::move(read->second);
}

std::optional<Bytes> ProxyDNS::answer(std::span<const std::uint8_t> query, const std::optional<Asker>& asker) {
    auto read = readStandardQuery(query);
    if (!read) return std::nullopt;
    const std::optional<Question> question = std::move(read->first);
    const std::string domain = std::move(read->second);

    std::optional<std::int64_t> slot;
    std::uint16_t responseCode = kNoError;
    if (question->qclass != kClassIN)
        responseCode = kRefused;
    else if (question->type == kTypeA)
        slot = assignSlot(text::asciiLower(domain), asker);

    Bytes reply;
    reply.reserve(kHeaderSize + domain.size() + 2 + 4 + 16);
    reply.push_back(query[0]);
    reply.push_back(query[1]);
    std::uint16_t flags = kResponseFlags | responseCode;
    if (query[2] & kRecursionDesired) flags |= kRecursionDesiredFlag;
    put16(reply, flags);
    put16(reply, 1);
    put16(reply, slot ? 1 : 0);
    put16(reply, 0);
    put16(reply, 0);
    for (const auto& label : question->labels) {
        reply.push_back(static_cast<std::uint8_t>(label.size()));
        reply.insert(reply.end(), label.begin(), label.end());
    }
    reply.push_back(0);
    put16(reply, question->type);
    put16(reply, question->qclass);
    if (slot) {
        reply.insert(reply.end(), kPointerToQuestion.begin(), kPointerToQuestion.end());
        put16(reply, kTypeA);
        put16(reply, kClassIN);
        put16(reply, static_cast<std::uint16_t>(kAnswerTTL >> 16));
        put16(reply, static_cast<std::uint16_t>(kAnswerTTL & 0xFFFF));
        put16(reply, 4);
        const auto octets = slotOctets(*slot);
        reply.insert(reply.end(), octets.begin(), octets.end());
    }
    return reply;
}

}  // namespace vorlane
