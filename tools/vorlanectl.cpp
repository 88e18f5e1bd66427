// vorlanectl: talks to the Vorlane daemon over its control socket and prints the reply.
//
//   vorlanectl [--socket PATH] [--daemon-uid UID] apply FILE
//   vorlanectl [--socket PATH] [--daemon-uid UID] status
//   vorlanectl [--socket PATH] [--daemon-uid UID] check [PROXY-UUID] [--no-lookup]
//
// Exit status: 0 when the daemon answered without an error, 1 when it answered with one (the
// reply is printed either way), 2 for a wrong command line or an unreadable file, 3 when the
// daemon could not be reached or did not answer.
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/control/ControlClient.h"
#include "platform/AtomicFile.h"

namespace {

using namespace vorlane;

constexpr int kAnsweredWithError = 1;
constexpr int kUsage = 2;
constexpr int kUnreachable = 3;

const char* const kUsageText =
    "usage: vorlanectl [--socket PATH] [--daemon-uid UID] apply FILE | status | check [PROXY-UUID] [--no-lookup]\n";

struct Invocation {
    ControlClient::Options client;
    EngineRequest request;
};

Invocation parse(const std::vector<std::string>& arguments) {
    Invocation invocation;
    std::size_t at = 0;
    auto value = [&](const std::string& name) -> const std::string& {
        if (at + 1 >= arguments.size()) throw std::invalid_argument("missing value of " + name);
        return arguments[++at];
    };
    for (; at < arguments.size() && arguments[at].starts_with("--"); ++at) {
        const std::string& name = arguments[at];
        if (name == "--socket") {
            invocation.client.socketPath = value(name);
        } else if (name == "--daemon-uid") {
            const std::string& text = value(name);
            unsigned uid = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
            if (error != std::errc() || end != text.data() + text.size()) throw std::invalid_argument("bad uid " + text);
            invocation.client.daemonUid = uid;
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    if (at >= arguments.size()) throw std::invalid_argument("no command");
    const std::string command = arguments[at++];
    const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
    if (command == "status" && rest.empty()) {
        invocation.request = EngineRequest(EngineRequest::Command::status);
    } else if (command == "apply" && rest.size() == 1) {
        std::string text;
        try {
            text = platform::readFile(rest[0]);
        } catch (const std::exception& error) {
            throw std::invalid_argument(error.what());
        }
        try {
            invocation.request = EngineRequest(EngineRequest::Command::apply, json::decodeText<EngineState>(text));
        } catch (const json::DecodeError& error) {
            throw std::invalid_argument(rest[0] + " holds no engine state: " + error.what());
        }
    } else if (command == "check" && rest.size() <= 2) {
        invocation.request = EngineRequest(EngineRequest::Command::check);
        for (const auto& argument : rest) {
            if (argument == "--no-lookup") {
                invocation.request.lookup = false;
            } else if (const auto id = Uuid::parse(argument); id && !invocation.request.proxyID) {
                invocation.request.proxyID = *id;
            } else {
                throw std::invalid_argument("check takes a proxy identifier and --no-lookup: " + argument);
            }
        }
    } else {
        throw std::invalid_argument("unknown command or arguments: " + command);
    }
    return invocation;
}

}  // namespace

int main(int argc, char** argv) {
    Invocation invocation;
    try {
        invocation = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "vorlanectl: " << error.what() << "\n" << kUsageText;
        return kUsage;
    }
    const ControlClient client(invocation.client);
    std::string reply;
    try {
        reply = client.exchange(invocation.request.encode(), ControlClient::defaultDeadline(invocation.request.command));
    } catch (const ControlError& error) {
        std::cerr << "vorlanectl: " << error.what() << "\n";
        return kUnreachable;
    }
    try {
        const EngineReply decoded = EngineReply::decode(reply);
        std::cout << json::parse(reply).dump(2) << "\n";
        return decoded.error ? kAnsweredWithError : 0;
    } catch (const json::DecodeError&) {
        std::cerr << "vorlanectl: " << ControlClient::didNotRespondText() << "\n";
        return kUnreachable;
    }
}
