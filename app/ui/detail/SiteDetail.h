#pragma once
// The detail panes of one site rule and of one site group: name and state, what the rule does,
// its comment, its route and proxy, its last 24 hours and its journal, and a menu with the
// comment, editing (groups) and removal.
#include <functional>
#include <vector>

#include "app/ui/detail/PaneParts.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

// What a site rule does, in one sentence.
std::string siteExplanation(const SiteRule& site);
// What a group does, with the number of its sites.
std::string groupExplanation(SiteGroup::Kind kind, std::size_t members);

class SiteDetail : public DetailPane {
    Q_OBJECT
public:
    SiteDetail(AppModel& model, const Uuid& id, QWidget* parent = nullptr);
    // The site menu: comment, divider, removal (through `remove`).
    static std::vector<PopupMenu::Item> menuItems(AppModel& model, const Uuid& id, std::function<void()> remove);

protected:
    void build(QVBoxLayout* column) override;
    std::string signature() const override;

private:
    Uuid id_;
};

class GroupDetail : public DetailPane {
    Q_OBJECT
public:
    GroupDetail(AppModel& model, const Uuid& id, QWidget* parent = nullptr);
    static std::vector<PopupMenu::Item> menuItems(AppModel& model, const Uuid& id);

protected:
    void build(QVBoxLayout* column) override;
    std::string signature() const override;

private:
    Uuid id_;
};

// The parts of a pane's signature that every rule pane shows: the proxies with their health,
// the engine's state and the comment.
std::string commonSignature(AppModel& model, const Uuid& id);

}  // namespace vorlane
