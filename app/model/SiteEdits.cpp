#include "app/model/SiteEdits.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <QPointer>

#include "app/services/Texts.h"

namespace vorlane {
namespace {

constexpr std::size_t kRejectedShown = 5;
constexpr std::size_t kNotesShown = 4;

std::vector<std::string> firstOf(const std::vector<std::string>& list, std::size_t count) {
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size()))};
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

// What a checked draft adds: the sites, and the group they make, if any.
struct SiteEdits::Addition {
    std::vector<std::string> fresh;
    std::vector<std::string> listedNotes;
    std::string name;
    bool zones = false;
    bool makesGroup = false;
    AppMode mode = AppMode::direct;
    std::optional<Uuid> proxyID;  // the draft's proxy, as it stands
    bool waits = false;           // proxy mode without a proxy: added direct, given the first proxy
};

SiteEdits::SiteEdits(ProfileStore& store, RuleList& list, RuleEdits& edits, WindowState& window, Prompts& prompts,
                     Notices& notices)
    : store_(store), list_(list), edits_(edits), window_(window), prompts_(prompts), notices_(notices) {}

bool SiteEdits::whereListed(const std::string& domain, const std::optional<Uuid>& editing,
                            std::vector<std::string>& listedNotes) const {
    const auto& sites = store_.profile().sites;
    const auto listed = std::find_if(sites.begin(), sites.end(), [&domain](const SiteRule& s) { return s.domain == domain; });
    if (listed == sites.end()) return true;
    if (editing && listed->groupID == editing) return true;
    if (const auto owner = store_.profile().group(listed->groupID)) {
        listedNotes.push_back(localized("%@ is in %@", {siteDisplayName(domain), owner->name}));
    } else {
        listedNotes.push_back(localized("%@ is pinned on its own", {siteDisplayName(domain)}));
    }
    return false;
}

std::optional<std::string> SiteEdits::addSites(const SiteDraft& draft, const std::optional<Uuid>& editing) {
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
    const auto& profile = store_.profile();
    Addition addition;
    addition.zones = zones;
    addition.makesGroup = draft.kind != SiteDraft::Kind::one || editing.has_value();

    // Where each domain is listed, in one pass over the profile.
    std::unordered_map<std::string, const SiteRule*> listed;
    for (const auto& site : profile.sites) listed.emplace(site.domain, &site);
    for (const auto& domain : parsed.domains) {
        const auto found = listed.find(domain);
        if (found == listed.end() || (editing && found->second->groupID == editing) ||
            whereListed(domain, editing, addition.listedNotes)) {
            addition.fresh.push_back(domain);
        }
    }
    addition.name = trimmed(draft.name);
    if (addition.name.empty()) {
        addition.name = defaultGroupName(addition.fresh.empty() ? parsed.domains : addition.fresh, zones);
    }
    if (editing) return editGroupSites(*editing, addition.name, addition.fresh, addition.listedNotes);

    if (addition.fresh.empty()) {
        if (parsed.domains.size() == 1) {
            return localized("%@ is already in the list", {siteDisplayName(parsed.domains.front())});
        }
        return localized("All of these are already in the list");
    }
    if (profile.sites.size() + addition.fresh.size() > RoutingProfile::kSiteLimit) {
        return localized("Too many sites: up to %lld in all", {static_cast<std::int64_t>(RoutingProfile::kSiteLimit)});
    }
    std::optional<Uuid> proxyID = draft.proxyID;
    if (draft.mode == AppMode::proxy && !profile.proxy(proxyID)) {
        proxyID = profile.proxies.empty() ? std::nullopt : std::optional<Uuid>(profile.proxies.front().id);
    }
    // A proxy chosen in the sheet that no longer exists is never saved.
    if (!profile.proxy(proxyID)) proxyID.reset();
    addition.waits = draft.mode == AppMode::proxy && !proxyID;
    addition.mode = addition.waits ? AppMode::direct : draft.mode;
    addition.proxyID = proxyID;
    if ((addition.mode == AppMode::direct || addition.mode == AppMode::bypass) && addition.mode == draft.mode) {
        const std::string title = addition.makesGroup ? addition.name : siteDisplayName(addition.fresh.front());
        QPointer<SiteEdits> self(this);
        prompts_.confirmSwitchNetwork(addition.mode, title, std::nullopt, [self, addition](bool confirmed) {
            if (self && confirmed) self->add(addition);
        });
        return std::nullopt;
    }
    add(addition);
    return std::nullopt;
}

void SiteEdits::add(const Addition& planned) {
    // Checked again: a confirmation may come after other edits.
    const auto& profile = store_.profile();
    std::unordered_set<std::string> listed;
    for (const auto& site : profile.sites) listed.insert(site.domain);
    std::vector<std::string> fresh;
    std::copy_if(planned.fresh.begin(), planned.fresh.end(), std::back_inserter(fresh),
                 [&listed](const std::string& domain) { return !listed.contains(domain); });
    if (fresh.empty() || profile.sites.size() + fresh.size() > RoutingProfile::kSiteLimit) return;
    const std::optional<Uuid> proxyID = profile.proxy(planned.proxyID) ? planned.proxyID : std::nullopt;
    const std::optional<Uuid> ruleProxy = planned.mode == AppMode::proxy ? proxyID : std::nullopt;

    std::optional<SiteGroup> made;
    if (planned.makesGroup) {
        made = SiteGroup{Uuid::random(), planned.name, planned.zones ? SiteGroup::Kind::zones : SiteGroup::Kind::sites,
                         planned.mode, ruleProxy};
    }
    std::vector<SiteRule> rules;
    rules.reserve(fresh.size());
    for (const auto& domain : fresh) {
        rules.push_back(
            SiteRule{Uuid::random(), domain, planned.mode, ruleProxy, made ? std::optional<Uuid>(made->id) : std::nullopt});
    }
    if (planned.waits) {
        auto ids = edits_.awaitingProxy();
        for (const auto& rule : rules) ids.insert(rule.id);
        edits_.setAwaitingProxy(std::move(ids));
    }
    const Uuid shown = made ? made->id : rules.front().id;
    store_.profile.mutate([&](RoutingProfile& edited) {
        if (made) edited.groups.push_back(*made);
        edited.sites.insert(edited.sites.end(), rules.begin(), rules.end());
    });
    list_.selectedRoute.set(shown);
    window_.section.set(HubSection::overview);
    edits_.journalRoute(shown, planned.mode, proxyID);

    std::string text = localized(
        "Pinned. Connections already open outside Vorlane keep their old path until they reconnect. Relaunch your "
        "browser to be sure.");
    if (!planned.listedNotes.empty()) {
        text += ' ';
        text += localized("Already in the list, left as they were: %@",
                          {localizedList(firstOf(planned.listedNotes, kNotesShown))});
    }
    notices_.show(text);
}

SiteDraft SiteEdits::draft(const SiteGroup& of) const {
    SiteDraft made;
    made.kind = of.kind == SiteGroup::Kind::zones ? SiteDraft::Kind::zones : SiteDraft::Kind::several;
    for (const auto& member : store_.profile().sitesOfGroup(of.id)) {
        if (!made.text.empty()) made.text += "\n";
        made.text += siteDisplayName(member.domain);
    }
    made.name = of.name;
    made.mode = of.mode;
    made.proxyID = of.proxyID;
    return made;
}

std::optional<std::string> SiteEdits::editGroupSites(const Uuid& id, const std::string& name,
                                                     const std::vector<std::string>& fresh,
                                                     const std::vector<std::string>& listedNotes) {
    const auto edited = store_.profile().group(id);
    if (!edited) return std::nullopt;
    if (fresh.empty()) return localized("A group needs at least one site. To remove it, use Remove from Vorlane");
    const auto& sites = store_.profile().sites;
    const auto outside = std::count_if(sites.begin(), sites.end(), [&id](const SiteRule& s) { return s.groupID != id; });
    if (static_cast<std::size_t>(outside) + fresh.size() > RoutingProfile::kSiteLimit) {
        return localized("Too many sites: up to %lld in all", {static_cast<std::int64_t>(RoutingProfile::kSiteLimit)});
    }
    const std::unordered_set<std::string> wanted(fresh.begin(), fresh.end());
    store_.profile.mutate([&](RoutingProfile& p) {
        for (auto& group : p.groups) {
            if (group.id == id) group.name = name;
        }
        std::erase_if(p.sites, [&](const SiteRule& s) { return s.groupID == id && !wanted.contains(s.domain); });
        std::unordered_set<std::string> kept;
        for (const auto& s : p.sites) {
            if (s.groupID == id) kept.insert(s.domain);
        }
        const std::optional<Uuid> proxy = edited->mode == AppMode::proxy ? edited->proxyID : std::nullopt;
        for (const auto& domain : fresh) {
            if (kept.contains(domain)) continue;
            p.sites.push_back(SiteRule{Uuid::random(), domain, edited->mode, proxy, id});
            kept.insert(domain);
        }
    });
    if (!listedNotes.empty()) {
        notices_.show(localized("Already in the list, left as they were: %@",
                                    {localizedList(firstOf(listedNotes, kNotesShown))}));
    }
    return std::nullopt;
}

}  // namespace vorlane
