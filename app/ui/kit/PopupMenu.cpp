#include "app/ui/kit/PopupMenu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>


namespace vorlane::PopupMenu {
namespace {
std::function<void(QMenu&)>& presenter() {
    static std::function<void(QMenu&)> hook;
    return hook;
}
}  // namespace

std::string escapedTitle(const std::string& title) {
    std::string out;
    out.reserve(title.size());
    for (char c : title) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

std::unique_ptr<QMenu> build(const std::vector<Item>& items, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    for (const auto& item : items) {
        if (!item.action && item.title.empty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(escapedTitle(item.title)));
        if (!item.action) {
            action->setEnabled(false);
            continue;
        }
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        // The action owns a copy of the closure and lives exactly as long as the menu.
        QObject::connect(action, &QAction::triggered, menu.get(), [run = item.action] { run(); });
        if (item.destructive) action->setProperty("destructive", true);
    }
    return menu;
}

void show(const std::vector<Item>& items, std::optional<QPoint> at) {
    auto menu = build(items);
    // Where it pops up, for a look from tests.
    menu->setProperty("popupAt", at.value_or(QCursor::pos()));
    if (presenter()) {
        presenter()(*menu);
        return;
    }
    menu->exec(at.value_or(QCursor::pos()));
}

QPoint under(const QWidget& button) { return button.mapToGlobal(QPoint(0, button.height())); }

void setPresenter(std::function<void(QMenu&)> hook) { presenter() = std::move(hook); }

}  // namespace vorlane::PopupMenu
