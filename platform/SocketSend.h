#pragma once
// Writing to a connected socket without waiting, whatever its event loop knows of it: what the
// socket takes at once is sent, a full socket is an error rather than a wait.
#include <cstddef>
#include <system_error>

namespace vorlane::platform {

// Sends what the socket takes now of `size` bytes (never raising SIGPIPE) and returns how many
// it took; std::errc::operation_would_block when it takes none, or the error.
std::size_t sendNow(int descriptor, const void* data, std::size_t size, std::error_code& error);

}  // namespace vorlane::platform
