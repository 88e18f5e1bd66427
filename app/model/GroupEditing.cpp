// Editing an existing site group in the site sheet: its name and which sites it holds. Members
// that stay keep their ids (and so their comments) and their places.
#include <algorithm>
#include <unordered_set>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {
constexpr std::size_t kNotesShown = 4;
}  // namespace

SiteDraft AppModel::draft(const SiteGroup& of) const {
    SiteDraft made;
    made.kind = of.kind == SiteGroup::Kind::zones ? SiteDraft::Kind::zones : SiteDraft::Kind::several;
    for (const auto& member : profile().sitesOfGroup(of.id)) {
        if (!made.text.empty()) made.text += "\n";
        made.text += siteDisplayName(member.domain);
    }
    made.name = of.name;
    made.mode = of.mode;
    made.proxyID = of.proxyID;
    return made;
}

std::optional<std::string> AppModel::editGroupSites(const Uuid& id, const std::string& name,
                                                    const std::vector<std::string>& fresh,
                                                    const std::vector<std::string>& listedNotes) {
    const auto edited = profile().group(id);
    if (!edited) return std::nullopt;
    if (fresh.empty()) return localized("A group needs at least one site. To remove it, use Remove from Vorlane");
    const auto& sites = profile().sites;
    const auto outside = std::count_if(sites.begin(), sites.end(), [&id](const SiteRule& s) { return s.groupID != id; });
    if (static_cast<std::size_t>(outside) + fresh.size() > RoutingProfile::kSiteLimit) {
        return localized("Too many sites: up to %lld in all", {static_cast<std::int64_t>(RoutingProfile::kSiteLimit)});
    }
    const std::unordered_set<std::string> wanted(fresh.begin(), fresh.end());
    profile.mutate([&](RoutingProfile& p) {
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
    profileEdited();
    if (!listedNotes.empty()) {
        const std::vector<std::string> shown(
            listedNotes.begin(), listedNotes.begin() + static_cast<std::ptrdiff_t>(std::min(listedNotes.size(), kNotesShown)));
        showNotice(localized("Already in the list, left as they were: %@", {localizedList(shown)}));
    }
    return std::nullopt;
}

}  // namespace vorlane
