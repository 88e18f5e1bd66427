#pragma once
// What the detail panes share: the scrolling column they are laid out in, the state line under
// a rule's name and the "…" menu button of the header.
#include <functional>
#include <string>
#include <vector>

#include <QScrollArea>

#include "app/model/ModelTypes.h"
#include "app/ui/kit/PopupMenu.h"
#include "engine/support/Uuid.h"

class QVBoxLayout;

namespace vorlane {

class AppModel;

// The text of a state line: "exit <address>" for a proxy with a known exit, else the title.
std::string stateLineText(const RouteState& state);

// The state line: a 7 px square in the tone's colour and the text, in the tone's colour for an
// alert tone and secondary otherwise.
QWidget* stateLine(const RouteState& state);

// The header's menu button ("ellipsis.circle"); the items are computed when it opens.
QWidget* paneMenuButton(std::function<std::vector<PopupMenu::Item>()> items);

// "Remove from Vorlane", destructive, for the given ids.
PopupMenu::Item removalItem(AppModel& model, std::vector<Uuid> ids);

// A detail pane: a vertical scroll view around a column (20 px apart; padded 20 left and right,
// 22 on top, 20 below) that is built anew when what it shows changes. Subclasses build the
// column and say what it shows; scroll position and focus survive a rebuild.
class DetailPane : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    explicit DetailPane(AppModel& model, QWidget* parent = nullptr);

    // Builds the column now if what it shows changed since the last build.
    void refresh();
    // The model's changes are taken in once the event loop runs again (many changes, one build).
    void scheduleRefresh();

protected:
    // Adds the pane's children to the column.
    virtual void build(QVBoxLayout* column) = 0;
    // A text that changes whenever anything the pane shows changes.
    virtual std::string signature() const = 0;

    AppModel& model_;

private:
    std::string built_;
    bool pending_ = false;
};

}  // namespace vorlane
