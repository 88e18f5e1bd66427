#pragma once
// The main window's content: the sidebar beside a column of the held-apps banner over the page
// of the shown section, the notice bar along the bottom while a notice is set, and the drop
// target while files are dragged over the window. Dropped desktop entries and programs
// (text/uri-list) are added through the model, which decides what it accepts. The sheets of the
// window open from the model's flags and clear them when they close. When the app becomes
// active on a page that takes a pasted proxy (setup's proxy step, the proxies page while
// buying), the clipboard is looked at for one.
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "app/ui/hub/HubPages.h"
#include "app/ui/hub/Sidebar.h"

class QHBoxLayout;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class HeldBanner;
class NoticeBar;

class HubView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 944;
    static constexpr int kMinimumHeight = 560;
    static constexpr int kDropInset = 10;

    HubView(AppModel& model, HubPages pages, Sidebar::ResizeWindow resizeWindow, QWidget* parent = nullptr);

    // Gives a section its page (the shown page is made anew).
    void setPage(HubSection section, PageFactory factory);

    Sidebar* sidebar() const { return sidebar_; }
    QWidget* page() const { return page_; }
    // Above the page while pinned apps are held for an update of the service.
    HeldBanner* heldBanner() const { return held_; }
    NoticeBar* noticeBar() const { return notice_; }
    QWidget* dropTarget() const { return dropTarget_; }
    bool dropping() const { return dropping_; }
    // The sheet open now, if any.
    QDialog* sheet() const { return sheet_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showSection();
    void replacePage();
    void showNotice();
    void setDropping(bool dropping);
    void placeOverlays();
    void refreshSidebar();
    void presentSheets();
    void openSheet(QDialog* sheet, std::function<void()> dismissed);
    void applicationStateChanged(Qt::ApplicationState state);

    AppModel& model_;
    HubPages pages_;
    Sidebar* sidebar_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    HeldBanner* held_ = nullptr;
    QWidget* page_ = nullptr;
    HubSection shown_ = HubSection::overview;
    NoticeBar* notice_ = nullptr;
    QWidget* dropTarget_ = nullptr;
    bool dropping_ = false;
    QPointer<QDialog> sheet_;
    bool sidebarPending_ = false;
};

}  // namespace vorlane
