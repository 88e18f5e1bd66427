#include "app/ui/pill/PillController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

#include "app/model/AppModel.h"

namespace vorlane {
namespace {

// The strip: borderless, above other windows, never focused, see-through where nothing is drawn.
std::unique_ptr<QWidget> makePanel() {
    auto panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                        Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    panel->setObjectName("pillPanel");
    panel->setWindowTitle(QStringLiteral("Vorlane pill"));
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    panel->setFocusPolicy(Qt::NoFocus);
    panel->resize(kPillStripWidth, kPillStripHeight);
    return panel;
}

}  // namespace

PillController::PillController(AppModel& model, std::unique_ptr<FloatingWindows> floating, PillActions actions,
                               QObject* parent)
    : QObject(parent), model_(model), scheduler_(model.appServices().scheduler), floating_(std::move(floating)),
      screens_(&PillController::platformScreens), pointer_([] { return QCursor::pos(); }) {
    state_.onDrag = [self = QPointer<PillController>(this)](bool ended) {
        if (self) self->drag(ended);
    };
    state_.onDragLost = [self = QPointer<PillController>(this)] {
        if (self) self->endDrag();
    };
    state_.onResetPosition = [self = QPointer<PillController>(this)] {
        if (self) self->resetPosition();
    };
    if (!floating_) return;

    panel_ = makePanel();
    auto* column = new QVBoxLayout(panel_.get());
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new PillView(model_, state_, std::move(actions));
    column->addWidget(view_);
    connect(view_, &PillView::capsuleChanged, this, &PillController::updateShape);

    auto replace = [this] { place(); };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, replace);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, replace);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, replace);
    for (QScreen* screen : QGuiApplication::screens()) {
        connect(screen, &QScreen::availableGeometryChanged, this, replace);
    }
    connect(&model_, &AppModel::frontmostChanged, this, [this] { refresh(true); });
    for (auto signal : {&AppModel::showPillChanged, &AppModel::profileChanged, &AppModel::statusChanged,
                        &AppModel::runningChanged, &AppModel::availabilityChanged}) {
        connect(&model_, signal, this, &PillController::scheduleRefresh);
    }
    refresh(true);
}

PillController::~PillController() {
    if (collapseTask_) scheduler_.cancel(*collapseTask_);
}

PillScreens PillController::platformScreens() {
    PillScreens out;
    const auto screens = QGuiApplication::screens();
    for (std::size_t i = 0; i < static_cast<std::size_t>(screens.size()); ++i) {
        out.available.push_back(screens[static_cast<qsizetype>(i)]->availableGeometry());
        if (screens[static_cast<qsizetype>(i)] == QGuiApplication::primaryScreen()) out.main = i;
    }
    return out;
}

void PillController::place() {
    if (!panel_ || dragStart_) return;
    if (const auto frame = placePill(model_.viewSettings().pillOrigin(), screens_())) panel_->setGeometry(*frame);
}

void PillController::scheduleRefresh() {
    if (refreshPending_ || !panel_) return;
    refreshPending_ = true;
    scheduler_.post([self = QPointer<PillController>(this)] {
        if (!self) return;
        self->refreshPending_ = false;
        self->refresh(false);
    });
}

void PillController::refresh(bool expand) {
    if (!panel_) return;
    const auto front = model_.frontmost();
    if (!model_.showPill() || !front || !model_.list().route(*front)) {
        hide();
        return;
    }
    const bool changed = state_.route() != front;
    state_.setRoute(front);
    if (expand || changed) {
        state_.setExpanded(true);
        if (collapseTask_) scheduler_.cancel(*collapseTask_);
        collapseTask_ = scheduler_.after(kCollapseDelay, [self = QPointer<PillController>(this)] {
            if (!self) return;
            self->collapseTask_.reset();
            self->state_.setExpanded(false);
        });
    }
    place();
    if (!panel_->isVisible()) {
        // The window manager forgets the marks of a hidden window: they are asked for each time.
        floating_->pin(static_cast<std::uint64_t>(panel_->winId()));
        panel_->show();
        floating_->pin(static_cast<std::uint64_t>(panel_->winId()));
        updateShape();
    }
}

void PillController::hide() {
    // A drag cannot go on under a hidden pill; without this its end might never come.
    dragStart_.reset();
    if (panel_ && panel_->isVisible()) panel_->hide();
    state_.setRoute(std::nullopt);
}

void PillController::drag(bool ended) {
    if (!panel_) return;
    const QPoint mouse = pointer_();
    if (!dragStart_) dragStart_ = DragStart{mouse, panel_->pos()};
    const QPoint origin = dragStart_->origin + (mouse - dragStart_->mouse);
    panel_->move(origin);
    if (!ended) return;
    dragStart_.reset();
    model_.viewSettings().setPillOrigin(origin.x(), origin.y());
}

void PillController::endDrag() {
    // The release never came (the grab was lost): the pill stays where it was taken and keeps
    // that place.
    if (!dragStart_ || !panel_) return;
    dragStart_.reset();
    model_.viewSettings().setPillOrigin(panel_->x(), panel_->y());
}

void PillController::resetPosition() {
    model_.viewSettings().forgetPillOrigin();
    place();
}

void PillController::updateShape() {
    if (!panel_ || !view_ || !panel_->isVisible()) return;
    const QRect capsule = view_->capsuleRect().translated(view_->pos());
    const double scale = panel_->devicePixelRatioF();
    QPainterPath path;
    path.addRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
    const QRegion region(QTransform::fromScale(scale, scale).map(path).toFillPolygon().toPolygon());
    std::vector<FloatingRect> rects;
    for (const QRect& r : region) rects.push_back({r.x(), r.y(), r.width(), r.height()});
    floating_->setShape(static_cast<std::uint64_t>(panel_->winId()), rects);
}

}  // namespace vorlane
