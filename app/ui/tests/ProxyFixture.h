#pragma once
// The pane fixture's profile with exit reports for the proxy views: a full report of a home
// address in Germany, and engine statuses that put the two proxies in any health.
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {

class ProxyFixture : public PaneFixture {
public:
    static constexpr const char* kExit = "198.51.100.7";

    ExitReport berlinReport(const std::string& ip = kExit) const {
        ExitReport report;
        report.ip = ip;
        report.network = ExitReport::Network::residential;
        report.listed = {"proxy"};
        report.country = "DE";
        report.region = "Berlin";
        report.city = "Berlin";
        report.timezone = "Europe/Berlin";
        report.asn = "AS3320";
        report.org = "Deutsche Telekom AG";
        report.fraudScore = 40;
        report.sources = {{"ipinfo", "DE", "Berlin"}, {"maxmind", "DE", "Berlin"}, {"dbip", "NL", "Amsterdam"}};
        report.checkedAt = harness.clock.now() - 600;
        report.seen = std::vector<ServiceSeen>{{"chatgpt", ip, "DE", std::nullopt},
                                               {"claude", ip, "NL", std::nullopt},
                                               {"netflix", std::nullopt, std::nullopt, "timeout"}};
        return report;
    }
    // Sets the status to these healths.
    void healths(std::vector<ProxyHealth> all) {
        EngineStatus status;
        status.proxies = std::move(all);
        model->status.set(status);
        settle();
    }
    // The engine takes every waiting push (a check goes once its push is answered).
    void answerPushes() {
        EngineStatus applied;
        applied.stateDigest = model->engine().engineSnapshot().digest();
        while (harness.engine->waiting(FakeEngineClient::Request::Kind::apply)) {
            harness.engine->answer(FakeEngineClient::Request::Kind::apply, Outcome<EngineStatus>::success(applied));
        }
        settle();
    }
    ProxyHealth berlinOk() const { return ProxyHealth(berlin.id, ProxyCheck::ok, kExit, 84, {}, {}, berlinReport()); }
};

}  // namespace vorlane::testing
