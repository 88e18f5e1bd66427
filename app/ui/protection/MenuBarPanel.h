#pragma once
// The panel that opens from the tray icon (a frameless popup 300 px wide): whether the computer
// is protected, every pinned app, site and group with its state and its last hour of activity,
// and three actions: open the main window, pause or resume protection, quit. It reads the model
// when drawn and acts only through it and the main window.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "app/model/ModelTypes.h"
#include "engine/model/AppMode.h"
#include "engine/support/Uuid.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class ColourSquare;

// What the panel's buttons do beyond the model.
struct PanelActions {
    std::function<void()> showHub;  // brings the main window forward
    std::function<void()> quit;
};

// The header's status line.
struct PanelStatus {
    std::string text;
    QColor colour;
    friend bool operator==(const PanelStatus&, const PanelStatus&) = default;
};
PanelStatus panelStatus(const AppModel& model);

// One pinned app, site or group: icon, name, and the state (or, for an app under the pointer,
// the buttons that open, relaunch or close it), with its last hour of activity.
class MenuRow : public QWidget {
    Q_OBJECT
public:
    enum class Kind { app, site, group };
    static constexpr int kHeight = 30;
    static constexpr int kIcon = 18;

    MenuRow(AppModel& model, Kind kind, const Uuid& id, PanelActions actions, QWidget* parent = nullptr);

    const Uuid& id() const { return id_; }
    bool hovering() const { return hovering_; }
    bool running() const { return running_; }
    // The state text shown, and its colour.
    QString stateText() const;
    QColor stateColour() const;
    // The symbols of the buttons shown while hovering (empty when none, or while launching).
    std::vector<std::string> buttonSymbols() const;
    bool showsProgress() const;
    double iconOpacity() const { return running_ || kind_ != Kind::app ? 1.0 : 0.5; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovering(bool hovering);
    void buildTrailing();

    AppModel& model_;
    Kind kind_;
    Uuid id_;
    PanelActions actions_;
    RouteState state_;
    AppMode mode_ = AppMode::direct;
    std::optional<Uuid> proxyID_;
    bool running_ = false;
    bool hovering_ = false;
    QWidget* trailing_ = nullptr;
};

class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeaderHeight = 38;
    static constexpr int kFooterHeight = 34;
    static constexpr int kVisibleRows = 14;
    static constexpr int kListPadding = 4;

    // The list's height for a number of items: up to 14 rows at once, the rest scrolled to.
    static int listHeight(std::size_t items);

    MenuBarPanel(AppModel& model, PanelActions actions, QWidget* parent = nullptr);

    // Builds the content anew from the model.
    void refresh();
    // Shows the panel under (or above) `anchor`, an icon's rectangle on screen, kept on the
    // screen that holds it; an empty rectangle stands for the point under the pointer.
    void popUp(const QRect& anchor);
    // Where the panel goes for an anchor on a screen's available area.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& available);

    QScrollArea* list() const { return list_; }
    std::vector<MenuRow*> rows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRefresh();

    AppModel& model_;
    PanelActions actions_;
    QVBoxLayout* column_ = nullptr;
    QScrollArea* list_ = nullptr;
    bool pending_ = false;
};

}  // namespace vorlane
