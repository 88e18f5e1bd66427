#pragma once
// A square button with a title and a chevron that opens a pop-up menu of items computed when it
// opens.
#include <functional>
#include <string>
#include <vector>

#include "app/ui/kit/PopupMenu.h"
#include "app/ui/kit/SquareButton.h"

namespace vorlane {

class SquareMenu : public SquareButton {
    Q_OBJECT
public:
    SquareMenu(const std::string& title, std::function<std::vector<PopupMenu::Item>()> items, QWidget* parent = nullptr);

    void setTitle(const std::string& title);
    std::vector<PopupMenu::Item> items() const { return items_(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<std::vector<PopupMenu::Item>()> items_;
};

namespace MenuText {
std::string settings();
std::string checkForUpdates();
}  // namespace MenuText

}  // namespace vorlane
