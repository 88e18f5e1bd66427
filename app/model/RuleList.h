#pragma once
// The list of rules as the user sees it: one line per app rule, per site outside a group and
// per group; the search over the lines, the selection and its anchor, comments, the flash of a
// line, reordering by drag and drop, and the look-ups of rules by id. Lines are computed afresh
// on every read.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "app/model/ListItem.h"
#include "app/model/ProfileStore.h"
#include "app/model/Published.h"
#include "app/services/Scheduler.h"
#include "app/services/SettingsStore.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class RuleList final : public QObject {
    Q_OBJECT
public:
    static constexpr double kFlashDuration = 1.4;
    // A comment keeps its first 1000 characters (grapheme clusters).
    static constexpr int kNoteLength = 1000;

    // The lines are those of the store's profile; the comments are kept in `settings`; a flash
    // ends on the scheduler.
    RuleList(ProfileStore& store, SettingsStore& settings, Scheduler& scheduler);

    // The line selected last, and every selected line.
    Published<RuleList, std::optional<Uuid>> selectedRoute{this, &RuleList::selectedRouteChanged};
    Published<RuleList, std::set<Uuid>> selection{this, &RuleList::selectionChanged};
    // The search over the lines.
    Published<RuleList, std::string> listQuery{this, &RuleList::listQueryChanged};
    // The line that flashes for a moment.
    Published<RuleList, std::optional<Uuid>> flashed{this, &RuleList::flashedChanged};
    // The comments, by rule id; kept under "notes".
    Published<RuleList, std::map<std::string, std::string>> notes{this, &RuleList::notesChanged};

    // --- lines ---------------------------------------------------------------------------
    std::vector<SiteRule> ungroupedSites() const;
    // Apps, then sites outside groups, then groups, each in profile order.
    std::vector<ListItem> items() const;
    std::size_t itemCount() const;
    // The lines the search lets through; a group found through one of its sites names it.
    std::vector<VisibleLine> visibleItems() const;

    // --- selection -----------------------------------------------------------------------
    // A click on a line, with the keys held at that moment: Shift selects the visible range
    // from the anchor, Command (Ctrl) adds or removes one line, a plain click selects one.
    void select(const Uuid& id, ClickModifiers modifiers = {});
    bool isSelected(const Uuid& id) const;
    std::vector<ListItem> selectedItems() const;
    const std::optional<Uuid>& selectionAnchor() const { return anchor_; }
    // True while a click that extends the selection is applied: the selection then is not
    // reset to the selected line alone.
    bool extendingSelection() const { return extending_; }
    // After an edit: a selected line that is gone gives way to the first line.
    void repairSelection();
    // The selection becomes the shown line alone, unless a click is extending it: after every
    // change of `selectedRoute`, and once at start.
    void selectShownLineOnly();
    void selectFirstItem();
    // The ids a line's "Remove from Vorlane" acts on: the multi-selection in list order when
    // the line is part of it, else the line alone.
    std::vector<Uuid> menuTargets(const Uuid& id) const;

    // --- comments, flash, order ----------------------------------------------------------
    std::string note(const Uuid& id) const;
    void setNote(const std::string& text, const Uuid& id);
    void flash(const Uuid& id);
    // The name of one line, or "Selected: N".
    std::string itemsTitle(const std::vector<Uuid>& ids) const;
    // Puts the dragged line where the target line is (both of one kind).
    void moveItem(const Uuid& dragged, const Uuid& target);

    // --- look-ups ------------------------------------------------------------------------
    std::optional<AppRoute> route(const Uuid& id) const;
    std::optional<SiteRule> site(const Uuid& id) const;
    std::optional<SiteGroup> group(const Uuid& id) const;
    // Another rule for an app with the same identifier.
    std::optional<AppRoute> otherCopy(const AppRoute& route) const;
    // Whether pinning the rule to this proxy moves it off another proxy in proxy mode.
    bool changesProxy(const Uuid& id, const Uuid& proxyID) const;

signals:
    void selectedRouteChanged();
    void selectionChanged();
    void listQueryChanged();
    void flashedChanged();
    void notesChanged();

private:
    ProfileStore& store_;
    Scheduler& scheduler_;
    bool extending_ = false;
    std::optional<Uuid> anchor_;
};

}  // namespace vorlane
