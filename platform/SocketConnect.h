#pragma once
// Opening and connecting the engine's outgoing TCP sockets without more calls than needed: the
// socket is nonblocking from its creation, and a connection that the kernel completed within
// the connect call itself (as it does to a listener on this machine) is found at once, without
// waiting for the event loop to report it.
#include <cstddef>
#include <optional>
#include <system_error>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// A nonblocking, close-on-exec TCP socket of IPv4 or IPv6, or the error.
UniqueFd openNonBlockingStreamSocket(bool ipv6, std::error_code& error);

// Starts connecting a nonblocking socket to the address (a sockaddr of `length` bytes): none
// when connected already, std::errc::operation_in_progress while under way, else the error.
std::error_code startConnect(int descriptor, const void* address, std::size_t length);

// The outcome of a connect under way: none once connected, the error once it failed; absent
// while it is still under way.
std::optional<std::error_code> connectOutcome(int descriptor);

}  // namespace vorlane::platform
