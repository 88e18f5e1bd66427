#include "app/ui/HubWindow.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/hub/HubView.h"
#include "app/ui/hub/Sidebar.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/KeptPlace.h"
#include "engine/model/Brand.h"

namespace vorlane {

HubWindow::HubWindow(QWidget* parent) : QWidget(parent), frameAnimation_(this, "geometry") {
    setWindowTitle(QString::fromStdString(std::string(Brand::name)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frameAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&frameAnimation_, &QPropertyAnimation::finished, this, &HubWindow::resizeFinished);

    auto* settings = new QAction(this);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        if (model_) model_->section.set(HubSection::settings);
        showHub();
    });
    addAction(settings);
}

HubWindow::~HubWindow() { saveFrame(); }

void HubWindow::setModel(AppModel* model) {
    model_ = model;
    connect(model_, &AppModel::mainWindowRequested, this, &HubWindow::showHub);
}

void HubWindow::setPage(HubSection section, PageFactory factory) {
    pages_.set(section, factory);
    if (view_) view_->setPage(section, std::move(factory));
}

void HubWindow::makeContent() {
    // A new language builds the content again; whoever moves by keyboard keeps their
    // place, and each list stays where it was scrolled.
    const KeptPlace place = view_ ? KeptPlace::of(*view_) : KeptPlace{};
    delete view_;
    view_ = new HubView(*model_, pages_,
                        [this](bool collapsed, int by, double seconds) { resizeForSidebar(collapsed, by, seconds); },
                        this);
    layout()->addWidget(view_);
    place.restoreIn(*view_);
}

void HubWindow::showHub() {
    if (!made_) {
        made_ = true;
        makeContent();
        const bool collapsed = model_->viewSettings().sidebarCollapsed();
        sidebarExpanded_ = !collapsed;
        setMinimumSize(fittedMinimumWidth(collapsed ? kBaseMinimumWidth - Sidebar::collapseWidth() : kBaseMinimumWidth),
                       fittedMinimumHeight());
        restoreFrame();
    }
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void HubWindow::scheduleRefresh() {
    if (refreshPending_ || !made_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        makeContent();
    });
}

QRect HubWindow::workArea() const {
    if (workArea_) return *workArea_;
    if (const QScreen* screen = this->screen()) return screen->availableGeometry();
    return {0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
}

QSize HubWindow::decorations() const {
    const QSize measured = frameGeometry().size() - geometry().size();
    if (!isVisible() || measured.height() <= 0) return {kAssumedFrameWidth, kAssumedTitleHeight};
    return measured;
}

QSize HubWindow::room() const { return workArea().size() - decorations(); }

int HubWindow::fittedMinimumWidth(int wanted) const {
    return std::max(std::min(wanted, room().width()), HubView::kMinimumWidth);
}

int HubWindow::fittedMinimumHeight() const {
    return std::max(std::min(kMinimumHeight, room().height()), 1);
}

void HubWindow::restoreFrame() {
    bool restored = false;
    if (const auto stored = model_->viewSettings().hubFrame()) {
        const QByteArray frame = QByteArray::fromBase64(QByteArray::fromStdString(*stored));
        restored = restoreGeometry(frame);
    }
    const QRect area = workArea();
    const QSize space = room();
    const QSize wanted = restored ? size() : QSize(kInitialWidth, kInitialHeight);
    const QSize fitted(std::max(std::min(wanted.width(), space.width()), minimumWidth()),
                       std::max(std::min(wanted.height(), space.height()), minimumHeight()));
    if (fitted != size()) resize(fitted);
    const QSize frame = fitted + decorations();
    QPoint at = restored ? pos() : area.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // A frame that lies inside the work area stays where the user put it: before the window is
    // shown its decorations are only a guess, and a move made from a guess shifts it. One from a
    // larger screen comes back inside this one's work area.
    if (restored && area.contains(QRect(at, fitted))) return;
    at.setX(std::max(std::min(at.x(), area.right() + 1 - frame.width()), area.left()));
    at.setY(std::max(std::min(at.y(), area.bottom() + 1 - frame.height()), area.top()));
    if (at != pos() || !restored) move(at);
}

void HubWindow::saveFrame() {
    // The demo leaves no trace on disk, the window's frame included.
    if (!made_ || !model_ || model_->isDemo()) return;
    model_->viewSettings().setHubFrame(saveGeometry().toBase64().toStdString());
}

void HubWindow::resizeForSidebar(bool collapsed, int by, double seconds) {
    if (!made_) return;
    // A resize still running (an expand, say) must not finish after this one has begun.
    frameAnimation_.stop();
    sidebarExpanded_ = !collapsed;
    const QRect frame = geometry();
    QRect target = frame;
    if (collapsed) {
        const int minimum = fittedMinimumWidth(kBaseMinimumWidth - by);
        setMinimumSize(minimum, fittedMinimumHeight());
        const int width = std::max(frame.width() - by, minimum);
        narrowedBy_ = frame.width() - width;
        target.setWidth(width);
    } else {
        const int width = std::max(frame.width() + narrowedBy_.value_or(by), fittedMinimumWidth(kBaseMinimumWidth));
        narrowedBy_.reset();
        target.setWidth(width);
        const QRect visible = workArea();
        if (visible.right() + 1 < target.x() + width) {
            target.moveLeft(std::max(visible.left(), visible.right() + 1 - width));
        }
    }
    const int milliseconds = resizeMilliseconds_.value_or(static_cast<int>(seconds * 1000));
    if (!Appearance::animationsEnabled() || milliseconds <= 0) {
        setGeometry(target);
        resizeFinished();
        return;
    }
    frameAnimation_.setDuration(milliseconds);
    frameAnimation_.setStartValue(frame);
    frameAnimation_.setEndValue(target);
    frameAnimation_.start();
}

void HubWindow::resizeFinished() {
    // Only a sidebar still expanded gets the wide minimum back.
    if (sidebarExpanded_) setMinimumSize(fittedMinimumWidth(kBaseMinimumWidth), fittedMinimumHeight());
}

void HubWindow::closeEvent(QCloseEvent* event) {
    if (model_) {
        model_->showAppPicker.set(false);
        model_->showSitePicker.set(false);
        model_->history().save(model_->now(), true);
    }
    saveFrame();
    event->accept();
}

}  // namespace vorlane
