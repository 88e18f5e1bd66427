#include "platform/linux/Netlink.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace vorlane::platform::netlink {
namespace {

// Requests are small: a family record and a few attributes.
constexpr std::size_t kRequestCapacity = 1024;
// Large enough for the biggest part of any dump the kernel sends (it fills up to a page, or
// 32 KiB where the socket's receive buffer allows).
constexpr std::size_t kReceiveCapacity = 65536;

// Error numbers travel negated; anything else than 0 or a negated error number is malformed.
constexpr int kLargestErrorNumber = 4095;
int errorNumber(int value) {
    if (value == 0) return 0;
    return value < 0 && value >= -kLargestErrorNumber ? -value : EBADMSG;
}

std::system_error socketError(int error, const char* what) {
    return std::system_error(error, std::system_category(), what);
}

}  // namespace

// --- requests ----------------------------------------------------------------------------------

Request::Request(std::uint16_t type, std::uint16_t flags, const void* fixed, std::size_t fixedSize)
    : buffer_(kRequestCapacity) {
    nlmsghdr* message = mnl_nlmsg_put_header(buffer_.data());
    message->nlmsg_type = type;
    message->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    if (fixedSize > 0) std::memcpy(mnl_nlmsg_put_extra_header(message, fixedSize), fixed, fixedSize);
}

void Request::attribute(std::uint16_t type, const void* data, std::size_t size) {
    if (!mnl_attr_put_check(&header(), buffer_.size(), type, size, data))
        throw std::length_error("netlink request too long");
}

void Request::attribute32(std::uint16_t type, std::uint32_t value) { attribute(type, &value, sizeof value); }

void Request::attributeText(std::uint16_t type, std::string_view text) {
    std::string terminated(text);
    attribute(type, terminated.c_str(), terminated.size() + 1);
}

nlmsghdr& Request::header() { return *reinterpret_cast<nlmsghdr*>(buffer_.data()); }

std::span<const std::uint8_t> Request::bytes() const {
    const auto* message = reinterpret_cast<const nlmsghdr*>(buffer_.data());
    return {buffer_.data(), message->nlmsg_len};
}

// --- answers -----------------------------------------------------------------------------------

Progress readMessages(std::span<const std::uint8_t> bytes, std::uint32_t sequence, const Visitor& visit,
                      AnswerEnd end) {
    // The lengths are checked here rather than with mnl_nlmsg_ok(), which reads a length of
    // 2 GiB or more as negative and lets it pass.
    const std::uint8_t* at = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= MNL_NLMSG_HDRLEN; ) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(at);
        const std::size_t length = message->nlmsg_len;
        // A message shorter than its header, or longer than what arrived: the kernel never
        // sends that.
        if (length < MNL_NLMSG_HDRLEN || length > left) return {true, EBADMSG};
        const std::size_t step = std::min<std::size_t>(MNL_ALIGN(length), left);
        at += step;
        left -= step;
        if (message->nlmsg_seq != sequence) continue;  // left over from an earlier request
        const std::size_t payload = length - MNL_NLMSG_HDRLEN;
        switch (message->nlmsg_type) {
            case NLMSG_NOOP: continue;
            case NLMSG_DONE: {
                // A dump's end may carry the error that cut it short.
                int error = 0;
                if (payload >= sizeof error) std::memcpy(&error, mnl_nlmsg_get_payload(message), sizeof error);
                return {true, error < 0 ? errorNumber(error) : 0};
            }
            case NLMSG_ERROR: {
                nlmsgerr error{};
                if (payload < sizeof error) return {true, EBADMSG};
                std::memcpy(&error, mnl_nlmsg_get_payload(message), sizeof error);
                return {true, errorNumber(error.error)};
            }
            case NLMSG_OVERRUN: return {true, ENOBUFS};
            default:
                visit(*message);
                if (end == AnswerEnd::firstMessage) return {true, 0};
        }
    }
    if (left > 0) return {true, EBADMSG};
    return {};
}

bool readFixed(const nlmsghdr& message, void* record, std::size_t size) {
    if (mnl_nlmsg_get_payload_len(&message) < size) return false;
    std::memcpy(record, mnl_nlmsg_get_payload(&message), size);
    return true;
}

void forEachAttribute(const nlmsghdr& message, std::size_t fixedSize,
                      const std::function<void(std::uint16_t, const std::uint8_t*, std::size_t)>& visit) {
    const std::size_t payload = mnl_nlmsg_get_payload_len(&message);
    const std::size_t start = MNL_ALIGN(fixedSize);
    if (payload <= start) return;
    int left = static_cast<int>(payload - start);
    const auto* attribute = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(&message, fixedSize));
    while (mnl_attr_ok(attribute, left)) {
        visit(mnl_attr_get_type(attribute), static_cast<const std::uint8_t*>(mnl_attr_get_payload(attribute)),
              mnl_attr_get_payload_len(attribute));
        const int step = static_cast<int>(MNL_ALIGN(attribute->nla_len));
        left -= step;
        attribute = mnl_attr_next(attribute);
    }
}

// --- the socket --------------------------------------------------------------------------------

Socket::Socket(int protocol, unsigned groups, bool nonblocking)
    : sequence_(static_cast<std::uint32_t>(std::time(nullptr))) {
    socket_ = mnl_socket_open2(protocol, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
    if (!socket_) throw socketError(errno, "netlink socket");
    if (mnl_socket_bind(socket_, groups, MNL_SOCKET_AUTOPID) < 0) {
        const int error = errno;
        mnl_socket_close(socket_);
        throw socketError(error, "netlink bind");
    }
    // Say which attribute the kernel disliked in a refusal; older kernels ignore it.
    int on = 1;
    mnl_socket_setsockopt(socket_, NETLINK_EXT_ACK, &on, sizeof on);
}

Socket::~Socket() { mnl_socket_close(socket_); }

int Socket::fd() const { return mnl_socket_get_fd(socket_); }

int Socket::exchange(Request& request, const Visitor& visit) {
    const std::uint32_t sequence = ++sequence_;
    request.header().nlmsg_seq = sequence;
    const auto bytes = request.bytes();
    if (mnl_socket_sendto(socket_, bytes.data(), bytes.size()) < 0) return errno;
    const auto end = request.header().nlmsg_flags & (NLM_F_DUMP | NLM_F_ACK) ? AnswerEnd::marked : AnswerEnd::firstMessage;
    // Aligned for the message headers read in place.
    std::vector<std::uint8_t> buffer(kReceiveCapacity);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
        if (received < 0) {
            if (errno == EINTR) continue;
            return errno;  // ENOSPC: a message did not fit the buffer
        }
        if (received == 0) return EPIPE;
        const auto progress = readMessages({buffer.data(), static_cast<std::size_t>(received)}, sequence, visit, end);
        if (progress.complete) return progress.error;
    }
}

}  // namespace vorlane::platform::netlink
