#include "engine/control/ControlExchange.h"

#include <cerrno>
#include <system_error>

namespace vorlane {
namespace {

ControlError noResponse() { return ControlError(ControlError::Kind::didNotRespond, ControlClient::didNotRespondText()); }

}  // namespace

ControlError ControlExchange::connectionFailed(const std::system_error& error) {
    const int code = error.code().value();
    if (code == ENOENT || code == ECONNREFUSED || code == ENOTDIR || code == ENOTSOCK)
        return ControlError(ControlError::Kind::notRunning, ControlClient::notRunningText());
    if (code == EACCES || code == EPERM) return ControlError(ControlError::Kind::notAllowed, ControlClient::notAllowedText());
    return noResponse();
}

ControlExchange::ControlExchange(ControlClient::Options options, std::string_view requestDocument)
    : options_(std::move(options)), outgoing_(ControlFrame::frame(requestDocument)) {}

ControlExchange::ControlExchange(ControlClient::Options options, std::string_view requestDocument,
                                 platform::LocalStream connected)
    : ControlExchange(std::move(options), requestDocument) {
    this->connected(std::move(connected));
}

void ControlExchange::connected(platform::LocalStream stream) {
    stream_.emplace(std::move(stream));
    stage_ = Stage::sending;
}

ControlExchange::Next ControlExchange::fail(ControlError error) {
    error_ = std::move(error);
    stage_ = Stage::finished;
    stream_.reset();
    return Next::done;
}

ControlExchange::Next ControlExchange::advance() {
    if (stage_ == Stage::finished) return Next::done;
    try {
        return step();
    } catch (const ControlError& error) {
        return fail(error);
    } catch (const std::system_error&) {
        return fail(noResponse());
    }
}

ControlExchange::Next ControlExchange::step() {
    if (stage_ == Stage::connecting) {
        std::optional<platform::LocalStream> stream;
        try {
            stream = platform::LocalStream::tryConnect(options_.socketPath);
        } catch (const std::system_error& error) {
            throw connectionFailed(error);
        }
        if (!stream) return Next::connect;
        connected(std::move(*stream));
    }
    if (stage_ == Stage::sending) {
        if (sent_ == 0) {
            const uid_t owner = stream_->peer().uid;
            if (owner != options_.daemonUid)
                throw ControlError(ControlError::Kind::notTheEngine, ControlClient::notTheEngineText(owner));
        }
        try {
            while (sent_ < outgoing_.size()) {
                const std::size_t n = stream_->sendSome(std::string_view(outgoing_).substr(sent_));
                if (n == 0) return Next::send;
                sent_ += n;
            }
        } catch (const std::system_error& error) {
            // A daemon that refuses an oversized request answers at once and stops reading:
            // its reply may still be waiting.
            if (error.code().value() != EPIPE && error.code().value() != ECONNRESET) throw;
        }
        stream_->finishSending();
        outgoing_.clear();
        stage_ = Stage::receivingHeader;
    }
    if (stage_ == Stage::receivingHeader) {
        while (received_ < header_.size()) {
            const auto n = stream_->receiveSome(std::span(header_).subspan(received_));
            if (!n) return Next::receive;
            if (*n == 0) throw noResponse();
            received_ += *n;
        }
        const std::size_t length = ControlFrame::bodyLength(header_);
        if (length > ControlFrame::kMaxReplyBytes) throw noResponse();
        reply_.assign(length, '\0');
        received_ = 0;
        stage_ = Stage::receivingBody;
    }
    while (received_ < reply_.size()) {
        const auto n = stream_->receiveSome(std::span(reply_).subspan(received_));
        if (!n) return Next::receive;
        if (*n == 0) throw noResponse();
        received_ += *n;
    }
    stage_ = Stage::finished;
    stream_.reset();
    return Next::done;
}

}  // namespace vorlane
