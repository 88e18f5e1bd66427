#include "app/model/ProtectionChecklist.h"

#include <algorithm>
#include <set>

#include <QTimeZone>

#include "app/model/Protection.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/model/ServiceExposures.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "engine/model/ProfileRepair.h"
#include "engine/model/RuleError.h"
#include "engine/model/TimeZoneDatabase.h"
#include "engine/model/TimezoneChoice.h"
#include "engine/model/ZoneOffset.h"

namespace vorlane {
namespace {

using Level = ProtectionItem::Level;
using Kind = ProtectionAction::Kind;

ProtectionItem line(std::string id, Level level, std::string title, std::string detail = {}) {
    ProtectionItem item;
    item.id = std::move(id);
    item.level = level;
    item.title = std::move(title);
    item.detail = std::move(detail);
    return item;
}

ProtectionItem withAction(ProtectionItem item, ProtectionAction action, std::string title) {
    item.action = std::move(action);
    item.actionTitle = std::move(title);
    return item;
}

// What the service says of its hold on pinned apps, in plain words: a line ("guard") when its
// guard does not keep them (or the proxied and blocked sites) offline while it is away, and one
// ("pinning") when the system could not note some of their processes or connections.
std::vector<ProtectionItem> pinningLines(const PinningReport& report) {
    using Guard = PinningReport::Guard;
    std::vector<ProtectionItem> lines;
    const std::string detail = report.detail.value_or("");
    const std::string appsNotHeld = localized("Pinned apps aren’t kept offline while the Vorlane service is away");
    switch (report.guard) {
        case Guard::held: break;
        case Guard::noFileSystem:
            lines.push_back(line("guard", Level::warning,
                                 appsNotHeld,
                                 localized("This system has no BPF file system for the Vorlane service, so if the "
                                           "service stops or crashes, pinned apps can connect directly until it’s back")));
            break;
        case Guard::folderRefused:
            lines.push_back(line("guard", Level::warning,
                                 appsNotHeld,
                                 localized("Another user made or opened the folder where the Vorlane service keeps "
                                           "pinned apps offline, so it doesn’t trust it. Remove that folder and restart "
                                           "the service (%@)",
                                           {detail})));
            break;
        case Guard::unavailable:
            lines.push_back(line("guard", Level::warning,
                                 appsNotHeld,
                                 localized("This system doesn’t let the Vorlane service keep pinned apps offline "
                                           "when it stops, so if it stops or crashes they can connect directly until "
                                           "it’s back (%@)",
                                           {detail})));
            break;
        case Guard::appsOnly:
            lines.push_back(line("guard", Level::warning,
                                 localized("Proxied and blocked sites aren’t held while the Vorlane service is away"),
                                 localized("This system can’t tell DNS lookups apart by name, so if the Vorlane "
                                           "service stops or crashes, other apps can look up proxied or blocked sites "
                                           "and reach them directly until it’s back")));
            break;
    }
    std::vector<std::string> unwritten;
    if (report.processesNotEntered > 0)
        unwritten.push_back(localized("The system couldn’t follow %lld processes of pinned apps (too many at once): "
                                      "their connections weren’t routed by their rules.",
                                      {report.processesNotEntered}));
    if (report.socketsNotRecorded > 0)
        unwritten.push_back(localized("Vorlane couldn’t tell which pinned app opened %lld connections: they were "
                                      "refused, or may have gone out directly.",
                                      {report.socketsNotRecorded}));
    if (!unwritten.empty()) {
        std::string text;
        for (const auto& sentence : unwritten) text += (text.empty() ? "" : " ") + sentence;
        lines.push_back(line("pinning", Level::warning, localized("Some pinned apps may have connected directly"), text));
    }
    return lines;
}

}  // namespace

std::optional<std::string> zoneCityName(std::string_view identifier) {
    if (!TimeZoneDatabase::isKnown(identifier)) return std::nullopt;
    return TimezoneChoice::cityName(identifier);
}

ProtectionChecklist::ProtectionChecklist(const ProtectionFacts& facts, const Protection& protection)
    : facts_(facts),
      protection_(protection),
      services_(std::make_unique<ServiceExposures>(facts.store, facts.proxyList, facts.trace, facts.catalogues,
                                                   facts.installedApps)) {}

ProtectionChecklist::~ProtectionChecklist() = default;

std::vector<ProtectionItem> ProtectionChecklist::engineAndPinItems() const {
    const auto& availability = facts_.availability();
    const std::string notRunning = localized("The Vorlane service isn’t running");
    ProtectionItem engine;
    if (facts_.isPaused()) {
        engine = withAction(line("engine", Level::bad, localized("Vorlane is paused"),
                                 localized("Apps connect as if Vorlane weren’t running")),
                            ProtectionAction::of(Kind::resume), localized("Resume"));
    } else if (protection_.notRouting()) {
        // It answers, but nothing pinned reaches it: nothing is protected.
        engine = line("engine", Level::bad, localized("Vorlane is not routing"),
                      localized("The Vorlane service runs, but no traffic of this computer reaches it"));
    } else if (availability.isRunning()) {
        engine = line("engine", Level::ok, localized("The Vorlane service is running"));
    } else if (availability.kind() == EngineAvailability::Kind::needsApproval) {
        engine = withAction(line("engine", Level::bad, notRunning, protection_.engineLabel()),
                            ProtectionAction::of(Kind::openSystemSettings), localized("Ask for the password again"));
    } else if (availability.kind() == EngineAvailability::Kind::failed) {
        engine = withAction(line("engine", Level::bad, notRunning, protection_.engineLabel()),
                            ProtectionAction::of(Kind::retry), localized("Retry"));
    } else {
        engine = line("engine", Level::bad, notRunning, protection_.engineLabel());
    }

    const auto pinned = static_cast<std::int64_t>(facts_.list().itemCount());
    ProtectionItem pins = pinned > 0 ? line("apps", Level::ok, localized("Pinned: %lld", {pinned}))
                                     : withAction(line("apps", Level::bad, localized("Nothing pinned")),
                                                  ProtectionAction::of(Kind::addApps), localized("Choose"));
    return {std::move(engine), std::move(pins)};
}

std::vector<ProtectionItem> ProtectionChecklist::protectionChecks() const {
    std::vector<ProtectionItem> fine;
    std::vector<ProtectionItem> found;
    const auto& profile = facts_.profile();

    if (facts_.staleEngine()) {
        found.push_back(withAction(
            line("stale", Level::warning, localized("The Vorlane service wasn’t updated"),
                 localized("Vorlane was updated, but the previous Vorlane service is still running. Restart Vorlane to finish the update")),
            ProtectionAction::of(Kind::restartApp), localized("Restart Vorlane")));
    }

    // The service could not keep every pinned process in its rules' hands: its kernel records
    // could not be kept for the time it is away, or a process or socket went unrecorded.
    if (const auto& status = facts_.status(); status && status->pinning) {
        for (auto& item : pinningLines(*status->pinning)) found.push_back(std::move(item));
    } else if (status && status->pinningErrors && !status->pinningErrors->empty()) {
        // A service that says it only in its own words.
        std::string reports;
        for (const auto& report : *status->pinningErrors) reports += (reports.empty() ? "" : "; ") + report;
        found.push_back(line("pinning", Level::warning, localized("Some pinned apps may connect directly"),
                             localized("The Vorlane service reports: %@", {reports})));
    }

    addProxyLines(fine, found);
    addMendedLine(found);

    // Rules made on a proxy before there was one.
    const auto& awaiting = facts_.awaitingProxy();
    if (!awaiting.empty()) {
        std::vector<std::string> names;
        for (const auto& route : profile.routes) {
            if (awaiting.contains(route.id)) names.push_back(route.application.name);
        }
        std::vector<const SiteRule*> sites;
        for (const auto& site : profile.sites) {
            if (awaiting.contains(site.id)) sites.push_back(&site);
        }
        for (auto& name : siteNames(sites)) names.push_back(std::move(name));
        if (!names.empty()) {
            found.push_back(withAction(line("noproxy", Level::bad, localized("No proxy yet"),
                                            localized("These should keep one country but use the regular network for now: %@",
                                                      {localizedList(names)})),
                                       ProtectionAction::of(Kind::addProxy), localized("Add")));
        }
    }

    const auto& seen = facts_.networkSeen();
    if (const auto around = userNames(AppMode::bypass, std::nullopt); !around.empty()) {
        const std::string users = localizedList(around);
        const bool hasCountry = seen.around && seen.around->country;
        fine.push_back(line("bypass", Level::ok,
                            hasCountry ? localized("Around the VPN, seen as %@", {countryName(*seen.around->country)})
                                       : localized("Around the VPN"),
                            users));
        if (facts_.status() && facts_.status()->bypassAvailable == false) {
            found.push_back(line("killswitch", Level::bad, localized("Around VPN gets no answer"),
                                 localized("Nothing answers over Wi‑Fi or Ethernet without the VPN: the VPN kill switch or the network"
                                           " itself blocks it. No network meanwhile: %@",
                                           {users})));
        }
    }

    if (const auto blocked = userNames(AppMode::blocked, std::nullopt); !blocked.empty()) {
        fine.push_back(line("blocked", Level::ok, localized("No network access"), localizedList(blocked)));
    }

    fine.push_back(line("rest", Level::ok,
                        seen.vpn && seen.vpn->country
                            ? localized("Other apps and sites are seen as %@", {countryName(*seen.vpn->country)})
                            : localized("Other apps and sites use the regular network"),
                        localized("Through your VPN or directly")));
    // While paused nothing pinned is routed: the lines that say where it goes (through which
    // proxy, around the VPN, nowhere) would not be so. What the rest does still is.
    if (facts_.isPaused()) std::erase_if(fine, [](const ProtectionItem& item) { return item.id != "rest"; });

    for (auto& item : services_->lines()) found.push_back(std::move(item));
    addZoneLines(found);
    addRelaunchLines(found);

    std::stable_sort(found.begin(), found.end(),
                     [](const ProtectionItem& a, const ProtectionItem& b) { return a.level > b.level; });
    for (auto& item : found) fine.push_back(std::move(item));
    return fine;
}

void ProtectionChecklist::addProxyLines(std::vector<ProtectionItem>& fine, std::vector<ProtectionItem>& found) const {
    for (const auto& proxy : facts_.profile().proxies) {
        const auto users = userNames(AppMode::proxy, proxy.id);
        // A proxy that nothing uses never gets a line, whatever its state.
        if (users.empty()) continue;
        const std::string usersText = localizedList(users);
        const std::string key = proxy.id.text();
        const ProxyHealth* health = facts_.proxies().findHealth(proxy.id);

        // The engine logs in without a password when none is stored: only the address counts.
        if (!proxy.isComplete()) {
            found.push_back(withAction(line("setup|" + key, Level::bad, localized("Proxy %@ isn’t set up", {proxy.name}),
                                            localized("No server or password. No network until it’s fixed: %@", {usersText})),
                                       ProtectionAction::on(Kind::openProxy, proxy.id), localized("Open")));
            continue;
        }
        // The engine logged in without a password and the proxy let nothing through: the cause
        // to name is the password Vorlane does not have, and the way out is to type it.
        if (health && health->state == ProxyCheck::failed && facts_.proxies().lacksPassword(proxy)) {
            found.push_back(withAction(
                line("password|" + key, Level::bad, localized("Proxy %@ has no password", {proxy.name}),
                     facts_.proxies().keyringReachable()
                         ? localized("Its password isn’t in the keyring, and the proxy lets nothing through without "
                                     "it. No network until you type it: %@",
                                     {usersText})
                         : localized("The keyring can’t be reached, so Vorlane couldn’t read its password. No network "
                                     "until you type it: %@",
                                     {usersText})),
                ProtectionAction::on(Kind::typePassword, proxy.id), localized("Type password")));
            continue;
        }
        if (health && health->state == ProxyCheck::failed) {
            const bool ignored = facts_.ignoredDown().contains(proxy.id);
            ProtectionItem item = withAction(line("down|" + key, ignored ? Level::unknown : Level::bad,
                                                  localized("Proxy %@ isn’t responding", {proxy.name})),
                                             ProtectionAction::on(Kind::openProxy, proxy.id), localized("Open"));
            item.ignored = ignored;
            if (ignored) {
                item.detail = localized("Ignored until it’s back. No network meanwhile: %@", {usersText});
            } else {
                item.detail = localized("No network until it’s back: %@", {usersText});
                item.secondary = ProtectionAction::on(Kind::ignoreDown, proxy.id);
                item.secondaryTitle = localized("Ignore");
            }
            found.push_back(std::move(item));
            continue;
        }
        // A report of an earlier exit address is not shown.
        const ExitReport* report = nullptr;
        if (health && health->report && (!health->ip || health->report->ip == *health->ip)) report = &*health->report;
        const std::optional<std::string> country = report ? report->country : std::nullopt;
        const std::optional<std::string> zone =
            report && report->timezone ? zoneCityName(*report->timezone) : std::nullopt;
        std::string title;
        if (country && zone) {
            title = localized("Through proxy %@, %@, time zone %@", {proxy.name, countryName(*country), *zone});
        } else if (country) {
            title = localized("Through proxy %@, %@", {proxy.name, countryName(*country)});
        } else {
            title = localized("Through proxy %@", {proxy.name});
        }
        fine.push_back(line("proxy|" + key, Level::ok, std::move(title), usersText));
    }
}

void ProtectionChecklist::addZoneLines(std::vector<ProtectionItem>& found) const {
    const Date now = facts_.now();
    std::optional<std::string> local;
    for (const auto& route : facts_.profile().routes) {
        if (route.mode != AppMode::proxy) continue;
        const ProxyHealth* health = facts_.proxies().findHealth(route.proxyID);
        if (!health || !health->report || !health->report->timezone) continue;
        const std::string& exitZone = *health->report->timezone;
        const auto exitOffset = TimeZoneDatabase::isKnown(exitZone) ? ZoneOffset::at(exitZone, now) : std::nullopt;
        if (!exitOffset) continue;
        const ProxyProfile* proxy = facts_.profile().findProxy(route.proxyID);
        if (!proxy) continue;
        std::string ruleZone;
        if (route.timezone && TimeZoneDatabase::isKnown(*route.timezone)) {
            ruleZone = *route.timezone;
        } else {
            if (!local) local = localTimeZone();
            ruleZone = *local;
        }
        const auto ruleOffset = ZoneOffset::at(ruleZone, now);
        if (!ruleOffset || *ruleOffset == *exitOffset) continue;
        const auto& country = health->report->country;
        found.push_back(withAction(
            line("zone|" + route.id.text(), Level::bad,
                 localized("%@ goes through proxy %@ with time zone %@",
                           {route.application.name, country ? countryName(*country) : proxy->name,
                            TimezoneChoice::cityName(ruleZone)}),
                 localized("Change the proxy or pick the matching time zone")),
            ProtectionAction::setZone(route.id, exitZone), localized("Set %@", {TimezoneChoice::cityName(exitZone)})));
    }
}

void ProtectionChecklist::addRelaunchLines(std::vector<ProtectionItem>& found) const {
    const auto& apps = facts_.apps();
    for (const auto& route : facts_.profile().routes) {
        if (route.mode == AppMode::direct) continue;
        auto reason = apps.relaunchReason(route);
        if (!reason) continue;
        const bool bad = apps.runsSinceBeforeProtection(route) || (route.browser && apps.openedOutside(route.id));
        found.push_back(withAction(line("relaunch|" + route.id.text(), bad ? Level::bad : Level::warning,
                                        localized("%@: relaunch needed", {route.application.name}), std::move(*reason)),
                                   ProtectionAction::on(Kind::relaunch, route.id), localized("Relaunch")));
    }
}

ProtectionVerdict ProtectionChecklist::verdict() const { return verdictOf(engineAndPinItems(), protectionChecks()); }

ProtectionVerdict ProtectionChecklist::verdictOf(const std::vector<ProtectionItem>& lines,
                                                 const std::vector<ProtectionItem>& checks) {
    int problems = 0;
    int warnings = 0;
    for (const auto* list : {&lines, &checks}) {
        for (const auto& item : *list) {
            problems += item.level == Level::bad ? 1 : 0;
            warnings += item.level == Level::warning ? 1 : 0;
        }
    }
    return problems > 0 ? ProtectionVerdict::notProtected(problems) : ProtectionVerdict::protectedWith(warnings);
}

void ProtectionChecklist::addMendedLine(std::vector<ProtectionItem>& found) const {
    const auto& profile = facts_.profile();
    std::vector<std::string> names;
    std::vector<const SiteRule*> sites;
    bool leftOut = false;
    for (const auto& mended : facts_.store.repair().mended) {
        // A rule through a missing proxy has a line of its own ("No proxy chosen").
        const auto& code = mended.reason.code();
        if (code == ErrorCode::kMissingProxy || code == ErrorCode::kMissingSiteProxy) continue;
        leftOut = leftOut || mended.action == ProfileRepair::Action::setAside;
        for (const auto& route : profile.routes)
            if (route.id == mended.id) names.push_back(route.application.name);
        for (const auto& site : profile.sites)
            if (site.id == mended.id) sites.push_back(&site);
    }
    for (auto& name : siteNames(sites)) names.push_back(std::move(name));
    if (names.empty()) return;
    // Left out, a pinned app goes out directly; blocked, it is at least held.
    found.push_back(line("refused", leftOut ? Level::bad : Level::warning,
                         localized("Not routed as you chose: %@", {localizedList(names)}),
                         localized("Vorlane leaves these rules out or blocks them until you change them; each one’s line "
                                   "says why")));
}

std::vector<std::string> ProtectionChecklist::userNames(AppMode mode, const std::optional<Uuid>& proxyID) const {
    // As the service routes them: a rule it would refuse is blocked, or left out.
    const auto& profile = facts_.store.repair().profile;
    const auto uses = [&](AppMode itsMode, const std::optional<Uuid>& itsProxy) {
        return itsMode == mode && (!proxyID || itsProxy == proxyID);
    };
    std::vector<std::string> names;
    for (const auto& route : profile.routes) {
        if (uses(route.mode, route.proxyID)) names.push_back(route.application.name);
    }
    std::vector<const SiteRule*> sites;
    for (const auto& site : profile.sites) {
        if (uses(site.mode, site.proxyID)) sites.push_back(&site);
    }
    for (auto& name : siteNames(sites)) names.push_back(std::move(name));
    return names;
}

std::vector<std::string> ProtectionChecklist::siteNames(const std::vector<const SiteRule*>& sites) const {
    std::vector<std::string> names;
    std::set<Uuid> named;
    for (const SiteRule* site : sites) {
        if (!site->groupID) {
            names.push_back(siteDisplayName(site->domain));
            continue;
        }
        if (!named.insert(*site->groupID).second) continue;
        if (const SiteGroup* group = facts_.profile().findGroup(site->groupID)) names.push_back(group->name);
    }
    return names;
}

std::string ProtectionChecklist::localTimeZone() const {
    if (const auto& zone = facts_.environment().timeZone) return *zone;
    return QTimeZone::systemTimeZoneId().toStdString();
}

}  // namespace vorlane
