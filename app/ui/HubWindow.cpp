#include "app/ui/HubWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/StoredSettings.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/hub/Sidebar.h"
#include "app/ui/kit/Appearance.h"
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
    delete view_;
    view_ = new HubView(*model_, pages_,
                        [this](bool collapsed, int by, double seconds) { resizeForSidebar(collapsed, by, seconds); },
                        this);
    layout()->addWidget(view_);
}

void HubWindow::showHub() {
    if (!made_) {
        made_ = true;
        makeContent();
        const bool collapsed = StoredSettings::boolean(model_->settings(), Sidebar::kCollapsedKey, false);
        sidebarExpanded_ = !collapsed;
        setMinimumSize(collapsed ? kBaseMinimumWidth - Sidebar::collapseWidth() : kBaseMinimumWidth, kMinimumHeight);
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

void HubWindow::restoreFrame() {
    if (const auto stored = model_->settings().value(kFrameKey); stored && stored->is_string()) {
        const QByteArray frame = QByteArray::fromBase64(QByteArray::fromStdString(stored->get<std::string>()));
        if (restoreGeometry(frame)) return;
    }
    resize(kInitialWidth, kInitialHeight);
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(kInitialWidth / 2, kInitialHeight / 2));
    }
}

void HubWindow::saveFrame() {
    // The demo leaves no trace on disk, the window's frame included.
    if (!made_ || !model_ || model_->isDemo()) return;
    model_->settings().setValue(kFrameKey, Json(saveGeometry().toBase64().toStdString()));
}

void HubWindow::resizeForSidebar(bool collapsed, int by, double seconds) {
    if (!made_) return;
    // A resize still running (an expand, say) must not finish after this one has begun.
    frameAnimation_.stop();
    sidebarExpanded_ = !collapsed;
    const QRect frame = geometry();
    QRect target = frame;
    if (collapsed) {
        const int minimum = kBaseMinimumWidth - by;
        setMinimumSize(minimum, kMinimumHeight);
        const int width = std::max(frame.width() - by, minimum);
        narrowedBy_ = frame.width() - width;
        target.setWidth(width);
    } else {
        const int width = std::max(frame.width() + narrowedBy_.value_or(by), kBaseMinimumWidth);
        narrowedBy_.reset();
        target.setWidth(width);
        if (const QScreen* screen = this->screen()) {
            const QRect visible = screen->availableGeometry();
            if (visible.right() + 1 < target.x() + width) {
                target.moveLeft(std::max(visible.left(), visible.right() + 1 - width));
            }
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
    if (sidebarExpanded_) setMinimumSize(kBaseMinimumWidth, kMinimumHeight);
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
