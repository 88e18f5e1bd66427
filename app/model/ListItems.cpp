// The list of rules as one list: its lines, the search over them, the comments of lines, the
// title of a set of lines and reordering by drag and drop. Computed afresh on every read.
#include <algorithm>
#include <unordered_map>

#include <QPointer>
#include <QString>
#include <QTextBoundaryFinder>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {

constexpr int kNoteLength = 1000;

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

// Removes the element with id `moved` and puts it where the element with id `target` was.
template <class T>
bool moveElement(std::vector<T>& list, const Uuid& moved, const Uuid& target) {
    const auto from = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == moved; });
    const auto to = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == target; });
    if (from == list.end() || to == list.end() || from == to) return false;
    const auto i = from - list.begin();
    const auto j = to - list.begin();
    T element = std::move(*from);
    list.erase(list.begin() + i);
    list.insert(list.begin() + j, std::move(element));
    return true;
}

}  // namespace

std::vector<SiteRule> AppModel::ungroupedSites() const {
    std::vector<SiteRule> out;
    for (const auto& site : profile().sites) {
        if (!site.groupID) out.push_back(site);
    }
    return out;
}

std::vector<ListItem> AppModel::items() const {
    const auto& p = profile();
    std::vector<ListItem> out;
    out.reserve(p.routes.size() + p.sites.size() + p.groups.size());
    for (const auto& route : p.routes) out.push_back(ListItem{route});
    for (const auto& site : p.sites) {
        if (!site.groupID) out.push_back(ListItem{site});
    }
    for (const auto& group : p.groups) out.push_back(ListItem{group});
    return out;
}

std::size_t AppModel::itemCount() const {
    const auto& p = profile();
    const auto ungrouped = std::count_if(p.sites.begin(), p.sites.end(), [](const SiteRule& s) { return !s.groupID; });
    return p.routes.size() + static_cast<std::size_t>(ungrouped) + p.groups.size();
}

std::vector<VisibleLine> AppModel::visibleItems() const {
    const std::string q = lowered(trimSpacesAndTabs(listQuery()));
    auto all = items();
    std::vector<VisibleLine> out;
    out.reserve(all.size());
    if (q.empty()) {
        for (auto& item : all) out.push_back(VisibleLine{std::move(item), std::nullopt});
        return out;
    }
    const std::string d = SiteRule::normalizedDomain(q, false).value_or(q);
    auto noteMatches = [&](const Uuid& id) {
        if (notes().empty()) return false;
        const auto it = notes().find(id.text());
        return it != notes().end() && contains(lowered(it->second), q);
    };
    auto siteMatches = [&](const SiteRule& site) {
        return contains(site.domain, d) || contains(lowered(siteDisplayName(site.domain)), q);
    };
    std::unordered_map<Uuid, std::vector<const SiteRule*>> members;
    for (const auto& site : profile().sites) {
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

bool AppModel::isSelected(const Uuid& id) const { return selection().contains(id) || selectedRoute() == id; }

std::vector<ListItem> AppModel::selectedItems() const {
    auto all = items();
    std::erase_if(all, [this](const ListItem& item) { return !selection().contains(item.id()); });
    return all;
}

void AppModel::flash(const Uuid& id) {
    flashed.set(id);
    QPointer<AppModel> self(this);
    services_.scheduler.after(kFlashDuration, [self, id] {
        if (self && self->flashed() == id) self->flashed.set(std::nullopt);
    });
}

std::string AppModel::note(const Uuid& id) const {
    const auto it = notes().find(id.text());
    return it == notes().end() ? std::string() : it->second;
}

void AppModel::setNote(const std::string& text, const Uuid& id) {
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

std::string AppModel::itemsTitle(const std::vector<Uuid>& ids) const {
    if (ids.size() == 1) {
        if (const auto app = route(ids.front())) return app->application.name;
        if (const auto found = site(ids.front())) return siteDisplayName(found->domain);
        if (const auto found = group(ids.front())) return found->name;
    }
    return localized("Selected: %lld", {static_cast<std::int64_t>(ids.size())});
}

void AppModel::moveItem(const Uuid& dragged, const Uuid& target) {
    RoutingProfile edited = profile();
    if (!moveElement(edited.routes, dragged, target) && !moveElement(edited.sites, dragged, target) &&
        !moveElement(edited.groups, dragged, target)) {
        return;
    }
    profile.set(std::move(edited));
    reconcile();
    saveProfile();
    schedulePush(false);
}

}  // namespace vorlane
