#pragma once
// The main window's left column: the product mark, one row per page, and at the bottom a band in
// the colour of the protection state with its one-line verdict and the button that collapses the
// column to a strip of icons. Always drawn dark. The collapsed state is the stored setting
// "sidebarCollapsed"; collapsing asks the window to narrow by the same amount. Tab reaches the
// column; Up and Down then open the page above or below; the next Tab reaches the collapse
// button, which Enter or Space presses.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

class QAbstractButton;

#include "app/model/ModelTypes.h"
#include "app/model/ViewSettings.h"
#include "app/ui/kit/FocusRing.h"

namespace vorlane {

class AppModel;

struct SidebarRow {
    std::string symbol;
    std::string title;
    HubSection section = HubSection::overview;
    bool selected = false;
    std::optional<QColor> alert;
    std::optional<std::string> badge;
    friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

struct SidebarStatus {
    QColor colour;
    bool showsLine = false;     // the title and detail (only once setup is dismissed)
    std::string title;
    std::string detail;         // empty: no detail line
    std::string collapsedSymbol;
    friend bool operator==(const SidebarStatus&, const SidebarStatus&) = default;
};

// The rows, in order, for the model's state.
std::vector<SidebarRow> sidebarRows(const AppModel& model);
// The band's colour and line.
SidebarStatus sidebarStatus(const AppModel& model);

class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 196;
    static constexpr int kNarrowWidth = 60;
    // How much the column shrinks when collapsed, and how much the window narrows with it.
    static constexpr int collapseWidth() { return kWideWidth - kNarrowWidth; }
    static constexpr double kAnimationSeconds = 0.2;
    static constexpr std::string_view kCollapsedKey = ViewSettings::kSidebarCollapsed;
    static constexpr int kFieldHeight = 84;

    // `resizeWindow(collapsed, by, seconds)`: the window's part of a collapse or an expand.
    using ResizeWindow = std::function<void(bool collapsed, int by, double seconds)>;
    Sidebar(AppModel& model, ResizeWindow resizeWindow, QWidget* parent = nullptr);

    bool collapsed() const;
    // The collapse button's action: the window resizes, the setting flips, the column animates.
    void toggleCollapsed();
    // Length of the column's width animation (tests shorten or stretch it); 0 lands at once.
    void setAnimationMilliseconds(int milliseconds) { animationMilliseconds_ = milliseconds; }

    const std::vector<SidebarRow>& rows() const { return rows_; }
    const SidebarStatus& status() const { return status_; }
    // Where row `index` and the collapse button are (for clicks in tests).
    QRect rowRect(int index) const;
    QRect collapseButtonRect() const;
    // Where the pixel field stands: right above the band, as wide as the column.
    QRect fieldRect() const;

    // Reads the model again; repaints only when something shown changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The keyboard's stop on the painted collapse button: over its symbol, drawing only its ring.
    void placeCollapseButton();
    int bandHeight() const;
    void paintRow(QPainter& painter, const SidebarRow& row, const QRect& box) const;
    void paintFooter(QPainter& painter) const;
    std::optional<std::string> tooltipAt(const QPoint& point) const;

    AppModel& model_;
    ViewSettings& settings_;
    ResizeWindow resizeWindow_;
    std::vector<SidebarRow> rows_;
    SidebarStatus status_;
    QVariantAnimation widthAnimation_;
    int animationMilliseconds_ = static_cast<int>(kAnimationSeconds * 1000);
    QAbstractButton* collapseButton_ = nullptr;
};

}  // namespace vorlane
