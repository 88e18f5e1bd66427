#include "extension/linux/DivertedTCPFlow.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <system_error>

#include "platform/SocketOptions.h"

namespace vorlane {
namespace {

std::exception_ptr failure(const asio::error_code& error) {
    return std::make_exception_ptr(std::system_error(error));
}

std::exception_ptr closedTCPFlow() { return failure(asio::error::not_connected); }

}  // namespace

DivertedTCPFlow::DivertedTCPFlow(asio::ip::tcp::socket socket, HostEndpoint destination, FlowMetadata metadata,
                                 asio::any_io_executor serial)
    : serial_(serial ? std::move(serial) : asio::any_io_executor(asio::make_strand(socket.get_executor()))),
      socket_(std::move(socket)),
      destination_(std::move(destination)),
      metadata_(std::move(metadata)) {
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
    // Until the flow ends in order, any close resets the app's connection: also the kernel's
    // close of every socket when the daemon dies, so that a download cut short by a crash
    // never looks complete to the app.
    if (socket_.is_open()) (void)platform::setAbortiveClose(socket_.native_handle());
}

asio::ip::tcp::socket DivertedTCPFlow::takeSocket() {
    if (socket_.is_open()) (void)platform::setOrderlyClose(socket_.native_handle());
    return std::move(socket_);
}

void DivertedTCPFlow::open(FlowCall::Completion completion) {
    // The connection was accepted when it arrived; the app's connect already completed.
    asio::post(serial_, [self = shared_from_this(), completion = std::move(completion)] {
        completion(self->socket_.is_open() ? nullptr : closedTCPFlow());
    });
}

void DivertedTCPFlow::read(FlowCall::ValueCompletion<Bytes> completion) {
    asio::post(serial_, [self = shared_from_this(), completion = std::move(completion)]() mutable {
        if (!self->begin(self->readClosed_)) return completion(closedTCPFlow());
        self->awaitBytes(std::move(completion));
    });
}

// Waits for the app's bytes without a buffer, so an idle flow holds none; the buffer is made
// for what has arrived.
void DivertedTCPFlow::awaitBytes(FlowCall::ValueCompletion<Bytes> completion) {
    socket_.async_wait(asio::socket_base::wait_read,
                       asio::bind_executor(serial_, [self = shared_from_this(), completion = std::move(completion)](
                                                        const asio::error_code& waited) mutable {
                           if (waited) {
                               self->end();
                               return completion(failure(waited));
                           }
                           asio::error_code error;
                           const std::size_t available = std::clamp<std::size_t>(self->socket_.available(error), 1, kReadSize);
                           Bytes buffer(available);
                           const std::size_t size = error ? 0 : self->socket_.read_some(asio::buffer(buffer), error);
                           if (error == asio::error::would_block || error == asio::error::try_again)
                               return self->awaitBytes(std::move(completion));
                           self->end();
                           if (error == asio::error::eof) return completion(Bytes{});
                           if (error) return completion(failure(error));
                           buffer.resize(size);
                           completion(std::move(buffer));
                       }));
}

void DivertedTCPFlow::write(Bytes data, FlowCall::Completion completion) {
    asio::post(serial_, [self = shared_from_this(), data = std::make_shared<Bytes>(std::move(data)),
                         completion = std::move(completion)]() mutable {
        if (!self->begin(self->writeClosed_)) return completion(closedTCPFlow());
        asio::async_write(self->socket_, asio::buffer(*data),
                          asio::bind_executor(self->serial_, [self, data, completion = std::move(completion)](
                                                                 const asio::error_code& error, std::size_t) {
                              self->end();
                              completion(error ? failure(error) : nullptr);
                          }));
    });
}

bool DivertedTCPFlow::begin(const bool& directionClosed) {
    std::lock_guard guard(lock_);
    if (!socket_.is_open() || directionClosed) return false;
    ++outstanding_;
    return true;
}

void DivertedTCPFlow::end() {
    std::lock_guard guard(lock_);
    --outstanding_;
}

void DivertedTCPFlow::closeRead(std::exception_ptr error) { closeDirection(true, std::move(error)); }
void DivertedTCPFlow::closeWrite(std::exception_ptr error) { closeDirection(false, std::move(error)); }

void DivertedTCPFlow::closeDirection(bool read, std::exception_ptr error) {
    {
        // Once the socket is handed over, a close only notes that the flow is over.
        std::lock_guard guard(lock_);
        if (released_) {
            (read ? readClosed_ : writeClosed_) = true;
            return;
        }
    }
    asio::post(serial_, [self = shared_from_this(), read, error] {
        std::lock_guard guard(self->lock_);
        (read ? self->readClosed_ : self->writeClosed_) = true;
        if (!self->socket_.is_open()) return;
        asio::error_code ignored;
        if (error) {
            // A failed flow fails for the app too: a reset, not an orderly end.
            (void)platform::setAbortiveClose(self->socket_.native_handle());
            self->socket_.close(ignored);
            return;
        }
        if (self->readClosed_ && self->writeClosed_) {
            (void)platform::setOrderlyClose(self->socket_.native_handle());
            self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            self->socket_.close(ignored);
            return;
        }
        // Ending what the app receives is an end of data for it; what it still sends is only
        // no longer read.
        if (!read) self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    });
}

int DivertedTCPFlow::releaseDescriptor() {
    // Called from the provider's threads while nothing of the flow is under way (see the
    // interface), so the serial executor holds no work on the socket.
    std::lock_guard guard(lock_);
    if (!socket_.is_open() || outstanding_ > 0 || readClosed_ || writeClosed_) return -1;
    asio::error_code ignored;
    const int descriptor = socket_.release(ignored);
    released_ = descriptor >= 0;
    return descriptor;
}

std::optional<asio::ip::tcp::socket> DivertedTCPFlow::releaseSocket() {
    // Only where the flow's work runs on the socket's own executor (a flow thread): on a strand
    // of a shared pool the socket's closes would race with the caller's use of it.
    if (serial_ != socket_.get_executor()) return std::nullopt;
    std::lock_guard guard(lock_);
    if (!socket_.is_open() || outstanding_ > 0 || readClosed_ || writeClosed_) return std::nullopt;
    released_ = true;
    return std::move(socket_);
}

}  // namespace vorlane
