#pragma once
// The options an app rule's app is launched with: its time zone (fixed, the system's, or that
// of its proxy's exit), its interface language, and a browser's own gateway port.
#include <optional>
#include <string>

#include "app/model/EngineSync.h"
#include "app/model/HistoryRecorder.h"
#include "app/model/ProfileStore.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppOptions {
public:
    // Edits the rules of the store's profile; a zone that changes is a line of the journal.
    AppOptions(ProfileStore& store, const RuleList& list, const ProxyList& proxies, const EngineSync& engine,
               HistoryRecorder& recorder, const platform::Clock& clock);

    // Only zones of the system's database are taken; absent: the system's zone.
    void setTimezone(const std::optional<std::string>& zone, const Uuid& id);
    // The rule's zone follows its proxy's exit from now on.
    void followExitZone(const Uuid& id);
    // The zone of the rule's proxy's exit, when the engine reported a known one.
    std::optional<std::string> exitZone(const AppRoute& route) const;
    // A language tag, or absent for the system's language.
    void setLanguage(const std::optional<std::string>& language, const Uuid& id);
    // A gateway port of its own for a browser, or none.
    void setBrowserProtection(bool on, const Uuid& id);

    // Rules that follow their exit take the zone the engine reports for their proxy (a journal
    // line each); whether any changed.
    bool applyExitTimeZones();

private:
    template <class Change>
    bool changeRoute(const Uuid& id, Change&& change);

    ProfileStore& store_;
    const RuleList& list_;
    const ProxyList& proxies_;
    const EngineSync& engine_;
    HistoryRecorder& recorder_;
    const platform::Clock& clock_;
};

}  // namespace vorlane
