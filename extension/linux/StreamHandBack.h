#pragma once
// A TCP flow the provider handed back, relayed by the source itself to its original destination
// on an exempt socket: connected first, then both directions moved inside the kernel (splice)
// until each side has finished; a failure on either side resets both.
#include <cstdint>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/KernelPipe.h"
#include "platform/linux/SocketAddress.h"

namespace vorlane {

// Takes the app's accepted connection; returns at once, the relay runs on `executor` (one that
// runs one piece of work at a time) with pipes from `pipes` (empty: pipes of its own).
void handStreamBack(asio::any_io_executor executor, asio::ip::tcp::socket app,
                    const platform::SocketAddress& destination, std::uint32_t exemptMark,
                    std::shared_ptr<platform::PipePool> pipes = nullptr);

}  // namespace vorlane
