#include "testkit/ScriptedDnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "engine/support/Bytes.h"

namespace vorlane::testkit {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIN = 1;
constexpr std::uint8_t kResponseBit = 0x80;
constexpr std::uint8_t kRecursionAvailable = 0x80;
constexpr std::uint8_t kNameError = 3;
constexpr std::uint8_t kPointerToQuestion[2] = {0xC0, 0x0C};
constexpr std::uint32_t kTimeToLive = 60;

struct Question {
    std::string name;
    std::uint16_t type = 0;
    std::size_t end = 0;  // the offset after the question's class
};

// The first question of a query; none when it cannot be read (compression is not expected in
// a question).
std::optional<Question> readQuestion(const std::uint8_t* message, std::size_t size) {
    if (size < kHeaderSize) return std::nullopt;
    Question question;
    std::size_t at = kHeaderSize;
    while (at < size && message[at] != 0) {
        const std::size_t length = message[at];
        if (length > 63 || at + 1 + length >= size) return std::nullopt;
        if (!question.name.empty()) question.name.push_back('.');
        for (std::size_t i = 0; i < length; ++i)
            question.name.push_back(static_cast<char>(std::tolower(message[at + 1 + i])));
        at += 1 + length;
    }
    if (at + 5 > size) return std::nullopt;
    question.type = static_cast<std::uint16_t>(message[at + 1] << 8 | message[at + 2]);
    question.end = at + 5;
    return question;
}

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

Bytes replyTo(const std::uint8_t* query, const Question& question, const ScriptedDnsServer::Reply& reply) {
    std::vector<std::array<std::uint8_t, 4>> records;
    if (reply.kind == ScriptedDnsServer::Reply::Kind::addresses && question.type == kTypeA) {
        for (const auto& text : reply.addresses) {
            std::array<std::uint8_t, 4> bytes{};
            if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) records.push_back(bytes);
        }
    }
    Bytes out(query, query + question.end);
    out[2] = static_cast<std::uint8_t>(query[2] | kResponseBit);
    out[3] = static_cast<std::uint8_t>(kRecursionAvailable |
                                       (reply.kind == ScriptedDnsServer::Reply::Kind::notFound ? kNameError : 0));
    out[4] = 0;
    out[5] = 1;  // the one question, echoed
    out[6] = 0;
    out[7] = static_cast<std::uint8_t>(records.size());
    for (std::size_t i = 8; i < kHeaderSize; ++i) out[i] = 0;
    for (const auto& record : records) {
        out.insert(out.end(), std::begin(kPointerToQuestion), std::end(kPointerToQuestion));
        put16(out, kTypeA);
        put16(out, kClassIN);
        put16(out, static_cast<std::uint16_t>(kTimeToLive >> 16));
        put16(out, static_cast<std::uint16_t>(kTimeToLive & 0xFFFF));
        put16(out, 4);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

}  // namespace

ScriptedDnsServer::ScriptedDnsServer(const std::string& address, std::uint16_t port, Answer answer)
    : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("the DNS server cannot listen on " + address + ":" + std::to_string(port));
    }
    socklen_t size = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedDnsServer::~ScriptedDnsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<std::string> ScriptedDnsServer::questions() const {
    const std::lock_guard guard(mutex_);
    return questions_;
}

void ScriptedDnsServer::serve() {
    std::uint8_t buffer[4096];
    while (!stop_) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
        if (n <= 0) continue;
        const auto question = readQuestion(buffer, static_cast<std::size_t>(n));
        if (!question) continue;
        {
            const std::lock_guard guard(mutex_);
            questions_.push_back(question->name);
        }
        const Reply reply = answer_(question->name);
        if (reply.kind == Reply::Kind::silence) continue;
        const Bytes out = replyTo(buffer, *question, reply);
        ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
    }
}

}  // namespace vorlane::testkit
