#pragma once
// Options of the engine's own TCP sockets: where they may go (a firewall mark, one interface),
// how they notice a dead peer (keep-alive) and how they send small writes (no delay). Each call
// takes the socket's descriptor and returns the kernel's error, or none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vorlane::platform {

// Probing an idle connection: the first probe after `idleSeconds` without traffic, then one
// every `intervalSeconds`; the connection fails after `count` unanswered probes.
struct KeepAlive {
    int idleSeconds = 60;
    int intervalSeconds = 15;
    int count = 4;
};

// Gives the socket a firewall mark (needs CAP_NET_ADMIN): the engine marks its own sockets so
// that its traffic capture never diverts them again.
std::error_code setMark(int descriptor, std::uint32_t mark);

// Sends the socket's traffic out of this interface only, whatever the routes say (around a VPN).
// ENODEV for a name that cannot be an interface's (empty, too long).
std::error_code bindToInterface(int descriptor, std::string_view interfaceName);

// The interface binding and the mark together, each when given. Returns the first failure.
std::error_code bindSocket(int descriptor, const std::optional<std::string>& interfaceName,
                           std::optional<std::uint32_t> mark);

std::error_code setKeepAlive(int descriptor, KeepAlive keepAlive);

// Sends each write at once instead of holding small ones back for an acknowledgement.
std::error_code setNoDelay(int descriptor, bool on = true);

// Wakes a wait for the socket's readability only once `bytes` have come in (or the stream ended,
// or the receive buffer is nearly full), instead of at each arriving segment; 1 undoes it. The
// kernel caps the figure at half the largest receive buffer. Reads still return whatever has
// come: only the wake waits.
std::error_code setReceiveLowWater(int descriptor, std::size_t bytes);

// Lets several listeners share the port this socket binds to, set before the bind: the kernel
// hands each new connection to one of them. Only listeners of the same effective user may join
// such a port, and each of them must have set this too.
std::error_code sharePort(int descriptor);

// For `listeners` listeners sharing a port: each new connection goes to the one at the number of
// the core its first packet arrived on, modulo `listeners`, counted in the order they joined the
// port, where the kernel would otherwise pick one by a hash of the connection's addresses. On
// loopback that core is the connecting program's: its connections meet the same listener for as
// long as it stays on that core. Set on any one of them once they have all joined.
std::error_code spreadByArrivalCore(int descriptor, unsigned listeners);

// A close after this resets the connection (SO_LINGER with a zero time) instead of ending it.
std::error_code setAbortiveClose(int descriptor);
// Undoes setAbortiveClose(): a close ends the connection in order again.
std::error_code setOrderlyClose(int descriptor);

// Whether the socket is an IPv6 one (else IPv4). Throws std::system_error for no socket.
bool isIPv6Socket(int descriptor);

// Ends the sending direction: the peer reads the end of the stream; receiving goes on.
std::error_code shutdownSending(int descriptor);

// A second descriptor of the same socket (close-on-exec), or -1 when none can be made.
int duplicateDescriptor(int descriptor);

}  // namespace vorlane::platform
