#include "engine/control/ControlClient.h"

#include <optional>
#include <system_error>

#include "engine/control/ControlExchange.h"
#include "engine/model/Brand.h"
#include "platform/LocalSocket.h"

namespace vorlane {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string ControlClient::notRunningText() { return "Network extension isn't running"; }

std::string ControlClient::notTheEngineText(uid_t owner) {
    return "the engine's socket is held by a program of user " + std::to_string(owner) + ", not by the engine";
}

std::string ControlClient::didNotRespondText() {
    return "the " + std::string(Brand::name) + " service gave no readable reply on its control socket before the deadline";
}

std::string ControlClient::notAllowedText() {
    return "not allowed: the engine's socket does not let this user in (the engine serves the users its configuration names)";
}

std::chrono::milliseconds ControlClient::defaultDeadline(EngineRequest::Command command) {
    switch (command) {
        case EngineRequest::Command::status:
        case EngineRequest::Command::rules: return std::chrono::seconds(10);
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
        throw ControlExchange::connectionFailed(error);
    }
    // The steps are the event-driven client's; here each wait is a poll bounded by the deadline.
    ControlExchange exchange(options_, requestDocument, std::move(*stream));
    for (;;) {
        const ControlExchange::Next next = exchange.advance();
        if (next == ControlExchange::Next::done) break;
        try {
            exchange.stream()->waitUntil(next == ControlExchange::Next::send ? platform::LocalStream::Readiness::toSend
                                                                             : platform::LocalStream::Readiness::toReceive,
                                         until);
        } catch (const std::system_error&) {
            throw ControlError(ControlError::Kind::didNotRespond, didNotRespondText());
        }
    }
    if (exchange.error()) throw *exchange.error();
    return exchange.takeReply();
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
