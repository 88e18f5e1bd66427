#pragma once
// An engine client whose requests wait until the test answers them.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/services/EngineClient.h"

namespace vorlane::testing {

class FakeEngineClient final : public EngineClient {
public:
    struct Request {
        enum class Kind { apply, status, check } kind;
        std::optional<EngineState> state;
        std::optional<Uuid> proxyID;
        bool lookup = false;
        StatusCompletion done;
    };

    void activate() override { ++activations; }
    void reactivate() override { ++reactivations; }
    void apply(EngineState state, StatusCompletion done) override {
        requests.push_back({Request::Kind::apply, std::move(state), std::nullopt, false, std::move(done)});
    }
    void status(StatusCompletion done) override {
        requests.push_back({Request::Kind::status, std::nullopt, std::nullopt, false, std::move(done)});
    }
    void check(std::optional<Uuid> proxyID, bool lookup, StatusCompletion done) override {
        requests.push_back({Request::Kind::check, std::nullopt, proxyID, lookup, std::move(done)});
    }
    void setPaused(bool paused, Completion done) override {
        pauses.push_back(paused);
        done(pauseError);
    }
    void uninstall(Completion done) override {
        ++uninstalls;
        if (holdUninstall) {
            heldUninstall = std::move(done);
            return;
        }
        done(uninstallError);
    }
    // Answers the removal held back, with `uninstallError`.
    void finishUninstall() {
        Completion done = std::move(heldUninstall);
        heldUninstall = nullptr;
        done(uninstallError);
    }

    // Tells the model an availability, as the real clients do.
    void say(const EngineAvailability& availability) { report(availability); }
    void replacing() {
        if (onReplacing) onReplacing();
    }

    std::size_t count(Request::Kind kind) const {
        std::size_t n = 0;
        for (const auto& r : requests) n += r.kind == kind;
        for (const auto& r : answered) n += r.kind == kind;
        return n;
    }
    // Answers the oldest waiting request of that kind.
    Request answer(Request::Kind kind, Outcome<EngineStatus> outcome) {
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            if (it->kind != kind) continue;
            Request request = std::move(*it);
            requests.erase(it);
            request.done(std::move(outcome));
            answered.push_back({request.kind, request.state, request.proxyID, request.lookup, nullptr});
            return request;
        }
        throw std::logic_error("no such request waits");
    }
    bool waiting(Request::Kind kind) const {
        for (const auto& r : requests) {
            if (r.kind == kind) return true;
        }
        return false;
    }

    int activations = 0;
    int reactivations = 0;
    int uninstalls = 0;
    std::vector<bool> pauses;
    std::optional<std::string> pauseError;
    std::optional<std::string> uninstallError;
    // Removals wait for finishUninstall instead of answering at once.
    bool holdUninstall = false;
    Completion heldUninstall;
    std::deque<Request> requests;
    std::vector<Request> answered;
};

}  // namespace vorlane::testing
