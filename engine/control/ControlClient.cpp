#include "engine/control/ControlClient.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "engine/control/ControlFrame.h"
#include "engine/model/Brand.h"
#include "platform/LocalSocket.h"

namespace vorlane {
namespace {

using Clock = std::chrono::steady_clock;

bool meansNobodyListens(int error) {
    return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR || error == ENOTSOCK;
}

}  // namespace

std::string ControlClient::notRunningText() { return "Network extension isn't running"; }

std::string ControlClient::notTheEngineText(uid_t owner) {
    return "the engine's socket is held by a program of user " + std::to_string(owner) + ", not by the engine";
}

std::string ControlClient::didNotRespondText() {
    return "Network extension didn't respond. Update " + std::string(Brand::name);
}

std::chrono::milliseconds ControlClient::defaultDeadline(EngineRequest::Command command) {
    switch (command) {
        case EngineRequest::Command::status: return std::chrono::seconds(10);
        case EngineRequest::Command::apply: return std::chrono::seconds(30);
        case EngineRequest::Command::check: return std::chrono::seconds(120);
    }
    return std::chrono::seconds(10);
}

std::string ControlClient::exchange(std::string_view requestDocument, std::chrono::milliseconds deadline) const {
    const auto until = Clock::now() + deadline;
    std::optional<platform::LocalStream> stream;
    try {
        stream.emplace(platform::LocalStream::connect(options_.socketPath, until));
    } catch (const std::system_error& error) {
        if (meansNobodyListens(error.code().value())) throw ControlError(ControlError::Kind::notRunning, notRunningText());
        throw ControlError(ControlError::Kind::didNotRespond, didNotRespondText());
    }

    try {
        const uid_t owner = stream->peer().uid;
        if (owner != options_.daemonUid) throw ControlError(ControlError::Kind::notTheEngine, notTheEngineText(owner));
        const std::string request = ControlFrame::frame(requestDocument);
        try {
            stream->sendAll(request, until);
            stream->finishSending();
        } catch (const std::system_error& error) {
            // A daemon that refuses an oversized request answers at once and stops reading:
            // its reply may still be waiting.
            if (error.code().value() != EPIPE && error.code().value() != ECONNRESET) throw;
        }
        ControlFrame::Header header{};
        if (stream->receiveAll(header, until) != header.size())
            throw ControlError(ControlError::Kind::didNotRespond, didNotRespondText());
        const std::size_t length = ControlFrame::bodyLength(header);
        if (length > ControlFrame::kMaxReplyBytes)
            throw ControlError(ControlError::Kind::didNotRespond, didNotRespondText());
        std::string reply(length, '\0');
        if (stream->receiveAll(reply, until) != length)
            throw ControlError(ControlError::Kind::didNotRespond, didNotRespondText());
        return reply;
    } catch (const std::system_error&) {
        throw ControlError(ControlError::Kind::didNotRespond, didNotRespondText());
    }
}

EngineReply ControlClient::send(const EngineRequest& request, std::chrono::milliseconds deadline) const {
    const std::string reply = exchange(request.encode(), deadline);
    try {
        return EngineReply::decode(reply);
    } catch (const json::DecodeError&) {
        throw ControlError(ControlError::Kind::didNotRespond, didNotRespondText());
    }
}

}  // namespace vorlane
