// Adding the sites of the site sheet: one site, a new group of sites or zones, or (through
// editGroupSites) the sites of an existing group.
#include <algorithm>
#include <unordered_map>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {

constexpr std::size_t kRejectedShown = 5;
constexpr std::size_t kNotesShown = 4;
constexpr std::string_view kExampleDomain = "wikipedia.org";

std::vector<std::string> firstOf(const std::vector<std::string>& list, std::size_t count) {
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size()))};
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

bool AppModel::whereListed(const std::string& domain, const std::optional<Uuid>& editing,
                           std::vector<std::string>& listedNotes) const {
    const auto& sites = profile().sites;
    const auto listed = std::find_if(sites.begin(), sites.end(), [&domain](const SiteRule& s) { return s.domain == domain; });
    if (listed == sites.end()) return true;
    if (editing && listed->groupID == editing) return true;
    if (const auto owner = profile().group(listed->groupID)) {
        listedNotes.push_back(localized("%@ is in %@", {siteDisplayName(domain), owner->name}));
    } else {
        listedNotes.push_back(localized("%@ is pinned on its own", {siteDisplayName(domain)}));
    }
    return false;
}

std::optional<std::string> AppModel::addSites(const SiteDraft& draft, const std::optional<Uuid>& editing) {
    const bool zones = draft.kind == SiteDraft::Kind::zones;
    const auto parsed = SiteDraft::parse(draft.text, zones);
    if (!parsed.rejected.empty()) {
        return localized("Not a domain: %@", {localizedList(firstOf(parsed.rejected, kRejectedShown))});
    }
    if (parsed.domains.empty()) {
        if (zones) return localized("Enter a zone, for example .de");
        return localized("Enter a domain, for example wikipedia.org");
    }
    if (draft.kind == SiteDraft::Kind::one && parsed.domains.size() > 1) {
        return localized("One site here. For several, choose Several");
    }
    const bool makesGroup = draft.kind != SiteDraft::Kind::one || editing.has_value();

    // Where each domain is listed, in one pass over the profile.
    std::unordered_map<std::string, const SiteRule*> listed;
    for (const auto& site : profile().sites) listed.emplace(site.domain, &site);
    std::vector<std::string> fresh;
    std::vector<std::string> listedNotes;
    for (const auto& domain : parsed.domains) {
        const auto found = listed.find(domain);
        if (found == listed.end() || (editing && found->second->groupID == editing) ||
            whereListed(domain, editing, listedNotes)) {
            fresh.push_back(domain);
        }
    }
    std::string name = trimmed(draft.name);
    if (name.empty()) name = defaultGroupName(fresh.empty() ? parsed.domains : fresh, zones);
    if (editing) return editGroupSites(*editing, name, fresh, listedNotes);

    if (fresh.empty()) {
        if (parsed.domains.size() == 1) {
            return localized("%@ is already in the list", {siteDisplayName(parsed.domains.front())});
        }
        return localized("All of these are already in the list");
    }
    if (profile().sites.size() + fresh.size() > RoutingProfile::kSiteLimit) {
        return localized("Too many sites: up to %lld in all", {static_cast<std::int64_t>(RoutingProfile::kSiteLimit)});
    }
    std::optional<Uuid> proxyID = draft.proxyID;
    if (draft.mode == AppMode::proxy && !profile().proxy(proxyID)) {
        proxyID = profile().proxies.empty() ? std::nullopt : std::optional<Uuid>(profile().proxies.front().id);
    }
    // A proxy chosen in the sheet that no longer exists is never saved.
    if (!profile().proxy(proxyID)) proxyID.reset();
    const bool waits = draft.mode == AppMode::proxy && !proxyID;
    const AppMode mode = waits ? AppMode::direct : draft.mode;
    const std::string title = makesGroup ? name : siteDisplayName(fresh.front());
    if ((mode == AppMode::direct || mode == AppMode::bypass) && mode == draft.mode &&
        !prompts().confirmSwitchNetwork(mode, title, std::nullopt)) {
        return std::nullopt;
    }

    const std::optional<Uuid> ruleProxy = mode == AppMode::proxy ? proxyID : std::nullopt;
    std::optional<SiteGroup> made;
    if (makesGroup) {
        made = SiteGroup{Uuid::random(), name, zones ? SiteGroup::Kind::zones : SiteGroup::Kind::sites, mode, ruleProxy};
    }
    std::vector<SiteRule> rules;
    rules.reserve(fresh.size());
    for (const auto& domain : fresh) {
        rules.push_back(SiteRule{Uuid::random(), domain, mode, ruleProxy, made ? std::optional<Uuid>(made->id) : std::nullopt});
    }
    profile.mutate([&](RoutingProfile& edited) {
        if (made) edited.groups.push_back(*made);
        edited.sites.insert(edited.sites.end(), rules.begin(), rules.end());
    });
    if (waits) {
        auto ids = awaitingProxy_;
        for (const auto& rule : rules) ids.insert(rule.id);
        setAwaitingProxy(std::move(ids));
    }
    const Uuid shown = made ? made->id : rules.front().id;
    selectedRoute.set(shown);
    section.set(HubSection::overview);
    profileEdited();
    journalRoute(shown, mode, proxyID);

    std::string text = localized(
        "Pinned. Connections already open outside Vorlane keep their old path until they reconnect. Relaunch your "
        "browser to be sure.");
    if (!listedNotes.empty()) {
        text += ' ';
        text += localized("Already in the list, left as they were: %@",
                          {localizedList(firstOf(listedNotes, kNotesShown))});
    }
    showNotice(text);
    return std::nullopt;
}

}  // namespace vorlane
