#pragma once
// Reading from a connected socket without waiting, whatever its event loop knows of it: what
// has arrived is taken, nothing arrived yet is an error rather than a wait.
#include <cstddef>
#include <system_error>

namespace vorlane::platform {

// Takes what has arrived, at most `size` bytes, and returns how many (0: the peer has finished
// sending); std::errc::operation_would_block when nothing has arrived, or the error.
std::size_t receiveNow(int descriptor, void* data, std::size_t size, std::error_code& error);

}  // namespace vorlane::platform
