#pragma once
// One request and its reply over the engine's control socket, taken step by step without ever
// waiting: advance() does what the socket allows now and says what it waits for next, and the
// caller waits for that however it likes (poll in the blocking client, an event loop in the
// app), then calls advance() again. The deadline is the caller's.
//
// As in the blocking client: before a single byte is sent the daemon's uid is checked against
// the kernel's record of the listener; the request is framed and the sending side closed; the
// reply's length is checked against the limit before any of it is read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/control/ControlClient.h"
#include "engine/control/ControlFrame.h"
#include "platform/LocalSocket.h"

namespace vorlane {

class ControlExchange {
public:
    enum class Next {
        connect,  // the listener's queue of connections is full: call advance() again shortly
        receive,  // wait until the socket is readable
        send,     // wait until the socket is writable
        done,     // reply() or error() holds the outcome
    };

    ControlExchange(ControlClient::Options options, std::string_view requestDocument);
    // Over a connection the caller has made.
    ControlExchange(ControlClient::Options options, std::string_view requestDocument, platform::LocalStream connected);

    // Takes every step the socket allows now. Throws nothing: a failure ends the exchange.
    Next advance();

    // What a failed connection means: nobody listens at the path, or no response.
    static ControlError connectionFailed(const std::system_error& error);

    // The connected socket's descriptor, -1 before the connection.
    int descriptor() const { return stream_ ? stream_->descriptor() : -1; }
    const platform::LocalStream* stream() const { return stream_ ? &*stream_ : nullptr; }
    // Once done: the reply document as the daemon wrote it, or what went wrong.
    const std::optional<ControlError>& error() const { return error_; }
    std::string takeReply() { return std::move(reply_); }

private:
    enum class Stage { connecting, sending, receivingHeader, receivingBody, finished };

    void connected(platform::LocalStream stream);
    Next fail(ControlError error);
    Next step();

    ControlClient::Options options_;
    std::string outgoing_;       // the framed request
    std::size_t sent_ = 0;
    ControlFrame::Header header_{};
    std::size_t received_ = 0;   // of the header, then of the body
    std::string reply_;
    std::optional<platform::LocalStream> stream_;
    std::optional<ControlError> error_;
    Stage stage_ = Stage::connecting;
};

}  // namespace vorlane
