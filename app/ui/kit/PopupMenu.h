#pragma once
// Menus built in code: a list of items (title, check mark, optional action) turned into a QMenu
// and popped up at the pointer. Titles are shown as they are: "&" never makes a mnemonic.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>

class QMenu;
class QWidget;

namespace vorlane::PopupMenu {

struct Item {
    std::string title;
    bool checked = false;
    std::function<void()> action;
    // Drawn as a destructive entry ("Remove from Vorlane").
    bool destructive = false;

    static Item separator() { return {}; }
};

// The menu of the items: no action and no title is a separator; no action and a title is a
// disabled entry (its check flag ignored); an action gives an enabled entry, checkable and
// checked when `checked`. Choosing an entry runs its action once.
std::unique_ptr<QMenu> build(const std::vector<Item>& items, QWidget* parent = nullptr);

// Builds the menu and shows it at `at` (global), or at the pointer; returns when it has closed.
void show(const std::vector<Item>& items, std::optional<QPoint> at = std::nullopt);
// Where a button's menu pops up: under the button, whether it was clicked or pressed from the
// keyboard.
QPoint under(const QWidget& button);

// The title as a menu shows it literally ("&" doubled).
std::string escapedTitle(const std::string& title);

// Where the next menu pops up instead (tests and the gallery): absent for the pointer. A hook a
// test can set replaces the blocking pop-up with a look at the built menu.
void setPresenter(std::function<void(QMenu&)> presenter);

}  // namespace vorlane::PopupMenu
