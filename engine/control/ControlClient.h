#pragma once
// The client side of the engine's control socket, shared by the app and vorlanectl: one
// request, one reply, per connection. Blocking, with one deadline per call; safe to use from
// any thread (each call opens its own connection). A caller with an event loop takes the same
// steps without blocking through ControlExchange.
//
// Before a single byte is sent the client checks, from the kernel's record of the listening
// process, that the daemon runs as the expected user (root, unless a test names another uid):
// a program of another user that took the socket's place never sees the state or its passwords.
#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineRequest.h"
#include "engine/support/InstallPaths.h"

namespace vorlane {

// Why a call produced no reply. `what()` is the English text shown to the user.
class ControlError : public std::runtime_error {
public:
    enum class Kind {
        notRunning,     // nobody listens at the socket path
        notTheEngine,   // the listener runs as another user than the daemon must
        didNotRespond,  // no (readable) reply before the deadline
        notAllowed,     // the socket does not let this user in
    };

    ControlError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class ControlClient {
public:
    static constexpr std::string_view kDefaultSocketPath = InstallPaths::kControlSocket;

    struct Options {
        std::string socketPath = std::string(kDefaultSocketPath);
        uid_t daemonUid = 0;
    };

    // The English texts of the failures, as vorlanectl prints them (the app words each kind
    // itself).
    static std::string notRunningText();
    static std::string notTheEngineText(uid_t owner);
    static std::string didNotRespondText();
    static std::string notAllowedText();

    // How long each command may take: a status answers at once, an apply saves a file, a check
    // waits for probes and exit lookups.
    static std::chrono::milliseconds defaultDeadline(EngineRequest::Command command);

    ControlClient() : ControlClient(Options{}) {}
    explicit ControlClient(Options options) : options_(std::move(options)) {}

    // Sends the request and returns the daemon's reply, whatever it says (an error text is a
    // reply). Throws ControlError.
    EngineReply send(const EngineRequest& request, std::chrono::milliseconds deadline) const;
    EngineReply send(const EngineRequest& request) const { return send(request, defaultDeadline(request.command)); }

    // The same exchange on raw documents: the reply's JSON text as the daemon wrote it.
    std::string exchange(std::string_view requestDocument, std::chrono::milliseconds deadline) const;

    const Options& options() const { return options_; }

private:
    Options options_;
};

}  // namespace vorlane
