#include "app/ui/detail/SiteDetail.h"

#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/ChoiceLists.h"
#include "app/ui/detail/Comments.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/journal/DayTimeline.h"
#include "app/ui/journal/RouteJournal.h"
#include "app/ui/detail/PaneHeader.h"
#include "app/ui/detail/SiteLogos.h"
#include "app/ui/kit/GroupIcon.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/TextViews.h"

namespace vorlane {

std::string siteExplanation(const SiteRule& site) {
    const std::string name = siteDisplayName(site.domain);
    if (site.isZone()) {
        return localized("Every site in the %@ zone goes this way in every app on this computer. Sites pinned on their own keep their route.",
                         {name});
    }
    return localized("%@ and its subdomains go this way in every app on this computer.", {name});
}

std::string groupExplanation(SiteGroup::Kind kind, std::size_t members) {
    if (kind == SiteGroup::Kind::zones) {
        return localized("Every site in these zones (%lld) goes this way in every app on this computer. Sites pinned on their own keep their route.",
                         {members});
    }
    return localized("These sites (%lld) and their subdomains go this way in every app on this computer.", {members});
}

std::string commonSignature(AppModel& model, const Uuid& id) {
    std::string out = json::encode(model.profile().proxies).dump();
    for (const auto& proxy : model.profile().proxies) {
        if (const auto health = model.proxies().health(proxy.id)) {
            out += std::string(rawValue(health->state)) + health->ip.value_or("") + std::to_string(health->latency.value_or(-1));
        }
    }
    out += std::to_string(static_cast<int>(model.availability().kind()));
    out += model.list().note(id);
    out += RouteJournal::signature(model, id);
    return out;
}

namespace {
std::string stateSignature(const RouteState& state) {
    return std::to_string(static_cast<int>(state.tone)) + state.title + state.detail.value_or("") +
           state.needsRelaunch.value_or("");
}
}  // namespace

SiteDetail::SiteDetail(AppModel& model, const Uuid& id, QWidget* parent) : DetailPane(model, parent), id_(id) {
    refresh();
}

std::vector<PopupMenu::Item> SiteDetail::menuItems(AppModel& model, const Uuid& id, std::function<void()> remove) {
    PopupMenu::Item removal{localized("Remove from Vorlane"), false, std::move(remove)};
    removal.destructive = true;
    return {noteMenuItem(model, id), PopupMenu::Item::separator(), removal};
}

std::string SiteDetail::signature() const {
    const auto site = model_.list().site(id_);
    if (!site) return {};
    return json::encode(*site).dump() + stateSignature(model_.protection().siteState(*site)) + commonSignature(model_, id_);
}

void SiteDetail::build(QVBoxLayout* column) {
    const auto site = model_.list().site(id_);
    if (!site) return;
    AppModel& model = model_;
    const Uuid id = id_;
    column->addWidget(new PaneHeader(new SiteIcon(44, site->domain), paneName(siteDisplayName(site->domain)),
                                     model.protection().siteState(*site), [&model, id] {
                                         return menuItems(model, id, [&model, id] { model.removal().requestRemoval({id}); });
                                     }));
    column->addWidget(new Lead(siteExplanation(*site)));
    if (auto* note = noteText(model, id)) column->addWidget(note);
    column->addWidget(new DetailSection(localized("Route"), routeChoices(model, id, site->mode)));
    if (site->mode == AppMode::proxy) {
        column->addWidget(new DetailSection(localized("Proxy"), proxyChoices(model, id, site->proxyID)));
    }
    column->addWidget(new DetailSection(localized("Last 24 hours"), new DayTimeline(model, id, site->mode, true)));
    column->addWidget(new DetailSection(localized("Log"), new RouteJournal(model, id)));
}

GroupDetail::GroupDetail(AppModel& model, const Uuid& id, QWidget* parent) : DetailPane(model, parent), id_(id) {
    refresh();
}

std::vector<PopupMenu::Item> GroupDetail::menuItems(AppModel& model, const Uuid& id) {
    return {{localized("Edit…"), false, [&model, id] { model.editingGroup.set(id); }}, noteMenuItem(model, id),
            PopupMenu::Item::separator(), removalItem(model, {id})};
}

std::string GroupDetail::signature() const {
    const auto group = model_.list().group(id_);
    if (!group) return {};
    return json::encode(*group).dump() + std::to_string(model_.profile().sitesOfGroup(id_).size()) +
           stateSignature(model_.protection().groupState(*group)) + commonSignature(model_, id_);
}

void GroupDetail::build(QVBoxLayout* column) {
    const auto group = model_.list().group(id_);
    if (!group) return;
    AppModel& model = model_;
    const Uuid id = id_;
    const std::size_t members = model.profile().sitesOfGroup(id).size();
    column->addWidget(new PaneHeader(new GroupIcon(44, group->kind), paneName(group->name), model.protection().groupState(*group),
                                     [&model, id] { return menuItems(model, id); }));
    column->addWidget(new Lead(groupExplanation(group->kind, members)));
    auto* edit = new SquareButton(group->kind == SiteGroup::Kind::zones ? localized("Edit zones…") : localized("Edit sites…"));
    edit->setObjectName("editMembers");
    edit->setSymbol("list.bullet");
    QObject::connect(edit, &QAbstractButton::clicked, edit, [&model, id] { model.editingGroup.set(id); });
    column->addWidget(edit, 0, Qt::AlignLeft);
    if (auto* note = noteText(model, id)) column->addWidget(note);
    column->addWidget(new DetailSection(localized("Route"), routeChoices(model, id, group->mode)));
    if (group->mode == AppMode::proxy) {
        column->addWidget(new DetailSection(localized("Proxy"), proxyChoices(model, id, group->proxyID)));
    }
    column->addWidget(new DetailSection(localized("Last 24 hours"), new DayTimeline(model, id, group->mode, true)));
    column->addWidget(new DetailSection(localized("Log"), new RouteJournal(model, id)));
}

}  // namespace vorlane
