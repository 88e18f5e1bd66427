#pragma once
// The app's one way to the engine: the daemon (LiveEngine) or a simulation (DemoEngine).
// Operations complete through callbacks that always run later on the main thread, never inline.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "engine/model/EngineState.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/support/Uuid.h"

namespace vorlane {

// The engine's state as the user sees it.
class EngineAvailability {
public:
    enum class Kind { failed, unknown, installing, needsApproval, starting, running, paused, demo };

    EngineAvailability() = default;
    // Any kind but `failed`, which carries its message.
    EngineAvailability(Kind kind) : kind_(kind) {}  // NOLINT: the cases read as values
    static EngineAvailability failed(std::string message) {
        EngineAvailability value(Kind::failed);
        value.message_ = std::move(message);
        return value;
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The engine serves: `running`, or the demo engine's simulation.
    bool isRunning() const { return kind_ == Kind::running || kind_ == Kind::demo; }

    friend bool operator==(const EngineAvailability& a, const EngineAvailability& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::failed || a.message_ == b.message_);
    }

private:
    Kind kind_ = Kind::unknown;
    std::string message_;
};

// A value, or the user-facing text of what went wrong.
template <class T>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value), {}); }
    static Outcome failure(std::string error) { return Outcome(std::nullopt, std::move(error)); }

    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    const std::string& error() const { return error_; }

private:
    Outcome(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
    std::optional<T> value_;
    std::string error_;
};

// The error text of a failed operation, absent on success.
using Completion = std::function<void(std::optional<std::string> error)>;
using StatusCompletion = std::function<void(Outcome<EngineStatus>)>;

class EngineClient {
public:
    virtual ~EngineClient() = default;

    // Called (on the main thread) with every availability the client reports.
    std::function<void(EngineAvailability)> onAvailability;
    // Called (on the main thread) just before the running engine is replaced by another build.
    std::function<void()> onReplacing;

    // Installs or starts the engine; the outcome arrives through onAvailability.
    virtual void activate() = 0;
    // Asks again (after an update, or to retry); as `activate`.
    virtual void reactivate() = 0;
    virtual void apply(EngineState state, StatusCompletion done) = 0;
    virtual void status(StatusCompletion done) = 0;
    // The digest the engine reports (EngineStatus::stateDigest) while it routes by `state`: the
    // status of an engine in step with the app carries exactly this text.
    virtual std::string stateDigest(const EngineState& state) const { return state.digest(); }
    // No proxy: every proxy of the applied state.
    virtual void check(std::optional<Uuid> proxyID, bool lookup, StatusCompletion done) = 0;
    virtual void setPaused(bool paused, Completion done) = 0;
    virtual void uninstall(Completion done) = 0;

protected:
    void report(const EngineAvailability& availability) {
        if (onAvailability) onAvailability(availability);
    }
};

}  // namespace vorlane
