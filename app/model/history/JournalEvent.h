#pragma once
// The typed events behind journal lines. A line's text is rendered from its event whenever it is
// shown, in the interface language of that moment; the names an event holds (proxies, apps) are
// copies taken when it happened.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/model/AppMode.h"
#include "engine/model/RoutingProfile.h"
#include "engine/protocol/Incident.h"
#include "engine/support/Date.h"
#include "engine/support/Json.h"

namespace vorlane {

struct JournalEvent {
    // Protection was paused / the pause ended.
    struct Paused {
        friend bool operator==(const Paused&, const Paused&) = default;
    };
    struct Resumed {
        friend bool operator==(const Resumed&, const Resumed&) = default;
    };
    // An item was switched to a mode; `proxy` is its proxy's name then (used in proxy mode).
    struct Route {
        AppMode mode = AppMode::direct;
        std::optional<std::string> proxy;
        friend bool operator==(const Route&, const Route&) = default;
    };
    // The time zone set on an app rule; absent means the system's own.
    struct Timezone {
        std::optional<std::string> zone;
        friend bool operator==(const Timezone&, const Timezone&) = default;
    };
    // An app was launched through the app, with the time zone it was given.
    struct Opened {
        std::string app;
        std::optional<std::string> zone;
        friend bool operator==(const Opened&, const Opened&) = default;
    };
    // The proxy of an app rule / of a site was deleted.
    struct ProxyDeletedApp {
        friend bool operator==(const ProxyDeletedApp&, const ProxyDeletedApp&) = default;
    };
    struct ProxyDeletedSite {
        friend bool operator==(const ProxyDeletedSite&, const ProxyDeletedSite&) = default;
    };
    // A tracked item's proxy stopped answering.
    struct Outage {
        std::string proxy;
        std::string app;
        friend bool operator==(const Outage&, const Outage&) = default;
    };
    // The proxy answers again after `lasted` seconds; `refused` connections were held back.
    // `app`: the item that is back online (absent in lines written before it was kept).
    struct Recovered {
        std::string proxy;
        double lasted = 0;
        std::int64_t refused = 0;
        std::optional<std::string> app;
        friend bool operator==(const Recovered&, const Recovered&) = default;
    };
    // An incident the extension reported for one route (or for all of them). `guarded`: a gap
    // through which the kernel guard kept what is pinned offline. `unguardedGap`: a cut-off that
    // a gap without the guard overlapped, so that nobody can say nothing went out directly.
    // `unheld`: a cut-off through which, by the extension's own counts, not all of the route's
    // traffic was held (its app could not be told apart, or the kernel could not note some of
    // its processes), so that nothing can be said of what went out directly either.
    struct IncidentReport {
        Incident::Kind kind = Incident::Kind::cutOff;
        std::optional<std::string> exit;
        double lasted = 0;
        std::int64_t refused = 0;
        std::optional<std::string> reason;
        bool guarded = false;
        bool unguardedGap = false;
        bool unheld = false;
        friend bool operator==(const IncidentReport&, const IncidentReport&) = default;
    };
    // The extension was being updated; `sites`: pinned sites outside the regular network existed.
    struct Updated {
        double lasted = 0;
        bool sites = false;
        friend bool operator==(const Updated&, const Updated&) = default;
    };
    // The extension was not running, with the pinned apps that were open then; `guarded`: the
    // kernel guard held everything pinned (pinned apps offline, other apps' lookups of the
    // proxied or blocked sites held back).
    struct Gap {
        double lasted = 0;
        std::optional<std::string> reason;
        std::vector<std::string> apps;
        bool sites = false;
        bool guarded = false;
        friend bool operator==(const Gap&, const Gap&) = default;
    };

    // In the order of the cases' keys in the file.
    using Value = std::variant<Paused, Resumed, Route, Timezone, Opened, ProxyDeletedApp, ProxyDeletedSite, Outage,
                               Recovered, IncidentReport, Updated, Gap>;

    Value value;

    static JournalEvent paused() { return {Paused{}}; }
    static JournalEvent resumed() { return {Resumed{}}; }
    static JournalEvent route(AppMode mode, std::optional<std::string> proxy) {
        return {Route{mode, std::move(proxy)}};
    }
    static JournalEvent timezone(std::optional<std::string> zone) { return {Timezone{std::move(zone)}}; }
    static JournalEvent opened(std::string app, std::optional<std::string> zone) {
        return {Opened{std::move(app), std::move(zone)}};
    }
    static JournalEvent proxyDeletedApp() { return {ProxyDeletedApp{}}; }
    static JournalEvent proxyDeletedSite() { return {ProxyDeletedSite{}}; }
    static JournalEvent outage(std::string proxy, std::string app) { return {Outage{std::move(proxy), std::move(app)}}; }
    static JournalEvent recovered(std::string proxy, double lasted, std::int64_t refused,
                                  std::optional<std::string> app = std::nullopt) {
        return {Recovered{std::move(proxy), lasted, refused, std::move(app)}};
    }
    static JournalEvent incident(Incident::Kind kind, std::optional<std::string> exit, double lasted,
                                 std::int64_t refused, std::optional<std::string> reason, bool guarded = false,
                                 bool unguardedGap = false, bool unheld = false) {
        return {IncidentReport{kind, std::move(exit), lasted, refused, std::move(reason), guarded, unguardedGap,
                               unheld}};
    }
    static JournalEvent updated(double lasted, bool sites) { return {Updated{lasted, sites}}; }
    static JournalEvent gap(double lasted, std::optional<std::string> reason, std::vector<std::string> apps,
                            bool sites, bool guarded = false) {
        return {Gap{lasted, std::move(reason), std::move(apps), sites, guarded}};
    }

    // The event that describes an incident, naming the exit of the route it concerns.
    static JournalEvent forIncident(const Incident& incident, const RoutingProfile& profile);

    // --- texts (JournalTexts.cpp), all in the interface language ---------------------------

    // The line of this event; offsets of time zones are those at `now`.
    std::string text(Date now) const;
    // "through Proxy A", "no network", "regular network", "around VPN".
    static std::string routeText(AppMode mode, const std::optional<std::string>& proxy);
    // "45 s", "12 min", "2 h 5 min", rounded to the nearest second.
    static std::string durationText(double seconds);
    // Why the extension was not running: the engine's fixed reasons as phrases, others unchanged.
    static std::string gapReasonText(const std::optional<std::string>& reason);
    // The exit of a tracked item: its proxy's name, "Around-VPN exit" or "Network".
    static std::string exitName(AppMode mode, const std::optional<Uuid>& proxyID, const RoutingProfile& profile);

    friend bool operator==(const JournalEvent&, const JournalEvent&) = default;
};

// One object with exactly one key, the case's name, holding an object of the case's values
// ("_0" for the unnamed zone of `timezone`). Reading fails unless exactly one case key is present.
template <>
struct JsonCodec<JournalEvent> {
    static JournalEvent decode(const Json& value);
    static Json encode(const JournalEvent& value);
};

}  // namespace vorlane
