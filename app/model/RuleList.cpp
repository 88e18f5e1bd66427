#include "app/model/RuleList.h"

#include <algorithm>
#include <unordered_map>

#include <QPointer>
#include <QString>
#include <QTextBoundaryFinder>

#include "app/model/MoveElement.h"
#include "app/model/StoredSettings.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowered(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

RuleList::RuleList(ProfileStore& store, SettingsStore& settings, Scheduler& scheduler)
    : store_(store), scheduler_(scheduler) {
    notes.setSilently(StoredSettings::notes(settings));
    selectedRoute.addObserver(this, [this] { selectShownLineOnly(); });
    notes.addObserver(this, [this, &settings] { settings.setValue(StoredSettings::kNotes, json::encode(notes())); });
}

// --- lines -------------------------------------------------------------------------------

std::vector<SiteRule> RuleList::ungroupedSites() const {
    std::vector<SiteRule> out;
    for (const auto& site : store_.profile().sites) {
        if (!site.groupID) out.push_back(site);
    }
    return out;
}

std::vector<ListItem> RuleList::items() const {
    const auto& p = store_.profile();
    std::vector<ListItem> out;
    out.reserve(p.routes.size() + p.sites.size() + p.groups.size());
    for (const auto& route : p.routes) out.push_back(ListItem{route});
    for (const auto& site : p.sites) {
        if (!site.groupID) out.push_back(ListItem{site});
    }
    for (const auto& group : p.groups) out.push_back(ListItem{group});
    return out;
}

std::size_t RuleList::itemCount() const {
    const auto& p = store_.profile();
    const auto ungrouped = std::count_if(p.sites.begin(), p.sites.end(), [](const SiteRule& s) { return !s.groupID; });
    return p.routes.size() + static_cast<std::size_t>(ungrouped) + p.groups.size();
}

std::vector<VisibleLine> RuleList::visibleItems() const {
    const std::string q = lowered(trimSpacesAndTabs(listQuery()));
    auto all = items();
    std::vector<VisibleLine> out;
    out.reserve(all.size());
    if (q.empty()) {
        for (auto& item : all) out.push_back(VisibleLine{std::move(item), std::nullopt});
        return out;
    }
    const auto& written = notes();
    const std::string d = SiteRule::normalizedDomain(q, false).value_or(q);
    auto noteMatches = [&](const Uuid& id) {
        if (written.empty()) return false;
        const auto it = written.find(id.text());
        return it != written.end() && contains(lowered(it->second), q);
    };
    auto siteMatches = [&](const SiteRule& site) {
        return contains(site.domain, d) || contains(lowered(siteDisplayName(site.domain)), q);
    };
    std::unordered_map<Uuid, std::vector<const SiteRule*>> members;
    for (const auto& site : store_.profile().sites) {
        if (site.groupID) members[*site.groupID].push_back(&site);
    }
    for (auto& item : all) {
        if (const auto* app = item.app()) {
            if (contains(lowered(app->application.name), q) || noteMatches(app->id)) out.push_back({std::move(item), {}});
        } else if (const auto* site = item.site()) {
            if (siteMatches(*site) || noteMatches(site->id)) out.push_back({std::move(item), {}});
        } else if (const auto* group = item.group()) {
            if (contains(lowered(group->name), q) || noteMatches(group->id)) {
                out.push_back({std::move(item), {}});
                continue;
            }
            const auto found = members.find(group->id);
            if (found == members.end()) continue;
            for (const SiteRule* member : found->second) {
                if (!siteMatches(*member)) continue;
                out.push_back({std::move(item), siteDisplayName(member->domain)});
                break;
            }
        }
    }
    return out;
}

// --- selection ---------------------------------------------------------------------------

void RuleList::select(const Uuid& id, ClickModifiers modifiers) {
    std::vector<Uuid> ids;
    for (const auto& line : visibleItems()) ids.push_back(line.item.id());
    auto position = [&ids](const Uuid& wanted) -> std::optional<std::size_t> {
        const auto it = std::find(ids.begin(), ids.end(), wanted);
        if (it == ids.end()) return std::nullopt;
        return static_cast<std::size_t>(it - ids.begin());
    };
    extending_ = true;
    bool done = false;
    if (modifiers.shift) {
        const std::optional<Uuid> start = anchor_ ? anchor_ : selectedRoute();
        const auto a = start ? position(*start) : std::nullopt;
        const auto b = position(id);
        if (a && b) {
            const auto [low, high] = std::minmax(*a, *b);
            selection.set(std::set<Uuid>(ids.begin() + static_cast<std::ptrdiff_t>(low),
                                         ids.begin() + static_cast<std::ptrdiff_t>(high) + 1));
            selectedRoute.set(id);
            done = true;
        }
    }
    if (!done && modifiers.command) {
        if (!selection().contains(id) || selection().size() < 2) {
            if (!selection().contains(id)) selection.mutate([&id](std::set<Uuid>& s) { s.insert(id); });
            selectedRoute.set(id);
        } else {
            selection.mutate([&id](std::set<Uuid>& s) { s.erase(id); });
            if (selectedRoute() == id) {
                const auto next = std::find_if(ids.begin(), ids.end(),
                                               [this](const Uuid& each) { return selection().contains(each); });
                selectedRoute.set(next == ids.end() ? std::nullopt : std::optional<Uuid>(*next));
            }
        }
        anchor_ = id;
        done = true;
    }
    if (!done) {
        selection.set({id});
        selectedRoute.set(id);
        anchor_ = id;
    }
    extending_ = false;
}

bool RuleList::isSelected(const Uuid& id) const {
    return selection().contains(id) || selectedRoute() == id;
}

std::vector<ListItem> RuleList::selectedItems() const {
    auto all = items();
    const auto& chosen = selection();
    std::erase_if(all, [&chosen](const ListItem& item) { return !chosen.contains(item.id()); });
    return all;
}

void RuleList::repairSelection() {
    const auto& shown = selectedRoute();
    if (!shown || route(*shown) || site(*shown) || group(*shown)) return;
    const auto& p = store_.profile();
    if (p.routes.empty() && p.sites.empty() && p.groups.empty()) return;
    selectFirstItem();
}

void RuleList::selectShownLineOnly() {
    if (extending_) return;
    selection.set(selectedRoute() ? std::set<Uuid>{*selectedRoute()} : std::set<Uuid>{});
}

void RuleList::selectFirstItem() {
    const auto all = items();
    selectedRoute.set(all.empty() ? std::nullopt : std::optional<Uuid>(all.front().id()));
}

std::vector<Uuid> RuleList::menuTargets(const Uuid& id) const {
    const auto& chosen = selection();
    if (chosen.size() < 2 || !chosen.contains(id)) return {id};
    std::vector<Uuid> out;
    for (const auto& item : items()) {
        if (chosen.contains(item.id())) out.push_back(item.id());
    }
    return out;
}

// --- comments, flash, order --------------------------------------------------------------

std::string RuleList::note(const Uuid& id) const {
    const auto& written = notes();
    const auto it = written.find(id.text());
    return it == written.end() ? std::string() : it->second;
}

void RuleList::setNote(const std::string& text, const Uuid& id) {
    QString whole = QString::fromStdString(text);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    int count = 0;
    while (count < kNoteLength && characters.toNextBoundary() != -1) ++count;
    if (count == kNoteLength && characters.position() >= 0) whole.truncate(static_cast<int>(characters.position()));
    const std::string kept = whole.trimmed().toStdString();
    auto changed = notes();
    const std::string key = id.text();
    if (!kept.empty()) {
        const auto it = changed.find(key);
        if (it != changed.end() && it->second == kept) return;
        changed[key] = kept;
    } else {
        changed.erase(key);
    }
    notes.set(std::move(changed));
}

void RuleList::flash(const Uuid& id) {
    flashed.set(id);
    QPointer<RuleList> self(this);
    scheduler_.after(kFlashDuration, [self, id] {
        if (self && self->flashed() == id) self->flashed.set(std::nullopt);
    });
}

std::string RuleList::itemsTitle(const std::vector<Uuid>& ids) const {
    if (ids.size() == 1) {
        if (const auto app = route(ids.front())) return app->application.name;
        if (const auto found = site(ids.front())) return siteDisplayName(found->domain);
        if (const auto found = group(ids.front())) return found->name;
    }
    return localized("Selected: %lld", {static_cast<std::int64_t>(ids.size())});
}

void RuleList::moveItem(const Uuid& dragged, const Uuid& target) {
    RoutingProfile edited = store_.profile();
    if (!moveElement(edited.routes, dragged, target) && !moveElement(edited.sites, dragged, target) &&
        !moveElement(edited.groups, dragged, target)) {
        return;
    }
    store_.profile.set(std::move(edited));
}

// --- look-ups ----------------------------------------------------------------------------

std::optional<AppRoute> RuleList::route(const Uuid& id) const {
    for (const auto& each : store_.profile().routes) {
        if (each.id == id) return each;
    }
    return std::nullopt;
}

std::optional<SiteRule> RuleList::site(const Uuid& id) const {
    for (const auto& each : store_.profile().sites) {
        if (each.id == id) return each;
    }
    return std::nullopt;
}

std::optional<SiteGroup> RuleList::group(const Uuid& id) const { return store_.profile().group(id); }

std::optional<AppRoute> RuleList::otherCopy(const AppRoute& of) const {
    // An app without an identifier is no copy of anything.
    if (of.application.mainSigningID.empty()) return std::nullopt;
    for (const auto& each : store_.profile().routes) {
        if (each.id != of.id && each.application.mainSigningID == of.application.mainSigningID) return each;
    }
    return std::nullopt;
}

bool RuleList::changesProxy(const Uuid& id, const Uuid& proxyID) const {
    std::optional<std::pair<AppMode, std::optional<Uuid>>> rule;
    if (const auto app = route(id)) rule = {app->mode, app->proxyID};
    else if (const auto found = site(id)) rule = {found->mode, found->proxyID};
    else if (const auto owner = group(id)) rule = {owner->mode, owner->proxyID};
    if (!rule || rule->first != AppMode::proxy) return false;
    return rule->second != proxyID;
}

}  // namespace vorlane
