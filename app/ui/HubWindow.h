#pragma once
// The main window: one per process, made on the first `showHub` and kept for the life of the
// app (closing only hides it). Native decorations; the content (HubView) starts below the title
// bar. Its frame is stored under "VorlaneHub" and restored; its minimum width follows the
// sidebar (1080, or 944 collapsed), and collapsing or expanding the sidebar narrows or widens it
// by the sidebar's amount. On a small screen (1024 x 768, 1280 x 720) the window, its minimum
// included, is made no larger than the screen's work area leaves room for. Closing it clears the app picker and site sheet flags and saves the
// history at once.
#include <optional>
#include <string_view>

#include <QPropertyAnimation>
#include <QWidget>

#include "app/model/AppModel.h"
#include "app/ui/hub/HubPages.h"

namespace vorlane {

class HubView;

class HubWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBaseMinimumWidth = 1080;
    static constexpr int kMinimumHeight = 560;
    static constexpr int kInitialWidth = 1200;
    static constexpr int kInitialHeight = 720;
    static constexpr std::string_view kFrameKey = ViewSettings::kHubFrame;
    // What the title bar and the frame are taken to need before the window manager has said.
    static constexpr int kAssumedFrameWidth = 8;
    static constexpr int kAssumedTitleHeight = 40;

    explicit HubWindow(QWidget* parent = nullptr);
    ~HubWindow() override;

    // Must be set before the first `showHub`.
    void setModel(AppModel* model);
    AppModel* model() const { return model_; }
    // Gives a section its page (the journal page plugs in here).
    void setPage(HubSection section, PageFactory factory);
    // What shows a seller's page in the purchase sheet; must be set before the first `showHub`.
    void setWebPages(WebPageFactory factory) { pages_.setWebPages(std::move(factory)); }
    // Shows the window (its content made on first use), raised and active. Every way of
    // opening the main window comes here.
    void showHub();
    // The content again, in the interface language now in force.
    void scheduleRefresh();

    // The window's part of a sidebar collapse (`collapsed` true) or expand: narrows or widens by
    // `by` (an expand gives back what the last collapse took), animated over `seconds`.
    void resizeForSidebar(bool collapsed, int by, double seconds);
    // The animation's length in place of the caller's (tests); absent: as asked.
    void setResizeMilliseconds(std::optional<int> milliseconds) { resizeMilliseconds_ = milliseconds; }
    std::optional<int> narrowedBy() const { return narrowedBy_; }
    bool resizing() const { return frameAnimation_.state() == QAbstractAnimation::Running; }

    // The screen's work area in place of the window's screen's (tests); absent: the screen's.
    void setWorkArea(std::optional<QRect> area) { workArea_ = area; }
    // The largest content the work area leaves room for, the frame's decorations taken off.
    QSize room() const;

    HubView* view() const { return view_; }
    // Stores the window's frame (once it has been shown); the app calls it as it quits, so a
    // quit from the tray keeps the frame of a window still open.
    void saveFrame();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void makeContent();
    void restoreFrame();
    void resizeFinished();
    QRect workArea() const;
    // The title bar and frame around the content: measured once shown, assumed before.
    QSize decorations() const;
    // A minimum width of `wanted`, or the room there is when that is less (never below what the
    // content needs).
    int fittedMinimumWidth(int wanted) const;
    int fittedMinimumHeight() const;

    AppModel* model_ = nullptr;
    HubPages pages_ = HubPages::standard();
    HubView* view_ = nullptr;
    bool made_ = false;
    std::optional<int> narrowedBy_;
    bool sidebarExpanded_ = true;
    QPropertyAnimation frameAnimation_;
    std::optional<int> resizeMilliseconds_;
    bool refreshPending_ = false;
    std::optional<QRect> workArea_;
};

}  // namespace vorlane
