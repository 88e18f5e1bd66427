#pragma once
// The framing every netlink conversation with the kernel needs, on libmnl: building a request,
// sending it with a fresh sequence number, and reading the answer to it (several parts of a
// dump, an acknowledgement, or the kernel's error number).
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

struct nlmsghdr;
struct mnl_socket;

namespace vorlane::platform::netlink {

// One request under construction: the message header, a fixed family record, then attributes.
class Request {
public:
    // `flags` ask for a dump (NLM_F_DUMP) or an acknowledgement (NLM_F_ACK), so that the answer
    // has a recognisable end, or for neither: a lookup the kernel answers with exactly one
    // message, its record or its error, which saves the acknowledgement's read.
    Request(std::uint16_t type, std::uint16_t flags, const void* fixed, std::size_t fixedSize);

    void attribute(std::uint16_t type, const void* data, std::size_t size);
    void attribute32(std::uint16_t type, std::uint32_t value);
    void attributeText(std::uint16_t type, std::string_view text);  // with its terminating NUL

    nlmsghdr& header();
    std::span<const std::uint8_t> bytes() const;

private:
    std::vector<std::uint8_t> buffer_;
};

// Called for every data message of an answer.
using Visitor = std::function<void(const nlmsghdr& message)>;

// How an answer ends: at the end of a dump, an acknowledgement or an error, or with its one
// message (a request that asked for neither a dump nor an acknowledgement).
enum class AnswerEnd { marked, firstMessage };

// What one received buffer says about the answer to one request.
struct Progress {
    bool complete = false;  // the answer ended in this buffer
    int error = 0;          // why it failed (the kernel's error number, or EBADMSG); 0 otherwise
};

// Reads one buffer of received messages: calls `visit` for each data message that answers
// `sequence`, in order, until the answer ends (the end of a dump, an acknowledgement or an
// error; or its first message, data or error, for AnswerEnd::firstMessage). Messages of other
// sequence numbers are skipped. A message that does not fit the buffer makes the answer fail
// with EBADMSG. Touches nothing but its arguments; `bytes` is aligned as a received buffer is.
Progress readMessages(std::span<const std::uint8_t> bytes, std::uint32_t sequence, const Visitor& visit,
                      AnswerEnd end = AnswerEnd::marked);

// The fixed record at the start of a message's payload, copied out (no aligned access), or
// false when the payload is shorter than the record.
bool readFixed(const nlmsghdr& message, void* record, std::size_t size);

// Calls visit(type, data, size) for each well-formed attribute after the fixed record of
// `fixedSize` bytes; stops at the first malformed one.
void forEachAttribute(const nlmsghdr& message, std::size_t fixedSize,
                      const std::function<void(std::uint16_t type, const std::uint8_t* data, std::size_t size)>& visit);

// A netlink socket bound to the kernel for one protocol (NETLINK_ROUTE, NETLINK_SOCK_DIAG).
// One conversation at a time: use one socket per thread.
class Socket {
public:
    // Joins the notification `groups` when given. Throws std::system_error.
    explicit Socket(int protocol, unsigned groups = 0, bool nonblocking = false);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const;

    // Sends the request with the next sequence number and reads until its answer ends; data
    // messages go to `visit`. Returns 0, the kernel's error number, or the socket's (a
    // truncated receive counts as ENOSPC).
    int exchange(Request& request, const Visitor& visit);

private:
    mnl_socket* socket_ = nullptr;
    std::uint32_t sequence_;
};

}  // namespace vorlane::platform::netlink
