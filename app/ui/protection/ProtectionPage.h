#pragma once
// The protection page: whether the computer's pinned traffic is protected, in a coloured block
// that also carries the engine and pins lines, and below it every other line of the checklist with
// the buttons that act on it. Each time the page comes on screen it asks the trace what the
// internet sees of this computer (the trace decides whether that is due).
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QWidget>

#include "app/model/ModelTypes.h"
#include "app/ui/kit/Palette.h"

class QScrollArea;

namespace vorlane {

class AppModel;

// The verdict's colours, symbol and title.
struct VerdictLook {
    PaletteColor background;
    PaletteColor foreground;
    const char* symbol;
    std::string title;
};
VerdictLook verdictLook(const ProtectionVerdict& verdict);

// The coloured block: the verdict and the engine and pins lines.
class VerdictBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTile = 64;

    VerdictBlock(const ProtectionVerdict& verdict, const std::vector<ProtectionItem>& lines,
                 std::function<void(const ProtectionAction&)> perform, QWidget* trailing = nullptr,
                 QWidget* parent = nullptr);
    const VerdictLook& look() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VerdictLook look_;
};

class ProtectionPage : public QWidget {
    Q_OBJECT
public:
    // `openPanel`, when given, adds a button that opens the tray's panel at a point on screen:
    // the way to it where the desktop has no tray.
    explicit ProtectionPage(AppModel& model, QWidget* parent = nullptr,
                            std::function<void(QPoint)> openPanel = {});

    // Builds the content now (the model's changes are otherwise taken in on the next turn).
    void refresh();
    QScrollArea* scroll() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();

    AppModel& model_;
    std::function<void(QPoint)> openPanel_;
    QScrollArea* scroll_ = nullptr;
    // What the content shows now; it is built again only when this changes.
    ProtectionVerdict verdict_;
    std::vector<ProtectionItem> lines_;
    std::vector<ProtectionItem> checks_;
    bool built_ = false;
    bool pending_ = false;
};

}  // namespace vorlane
