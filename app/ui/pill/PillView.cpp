#include "app/ui/pill/PillView.h"

#include <algorithm>
#include <cmath>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ToneColor.h"
#include "app/ui/pill/PillPlacement.h"

namespace vorlane {
namespace {
constexpr int kDot = 7;
constexpr int kSpacing = 6;
constexpr int kPaddingLong = 9;
constexpr int kPaddingShort = 7;
constexpr double kBorderOpacity = 0.55;
constexpr double kDetailOpacity = 0.7;
constexpr double kShadowOpacity = 0.18;
constexpr double kOutlineFillOpacity = 0.9;
constexpr std::uint32_t kOutlineLight = 0xF6F6F4;
constexpr std::uint32_t kOutlineDark = 0x1E2023;
constexpr std::uint32_t kBlockedTextLight = 0xFFFFFF;
constexpr std::uint32_t kBlockedTextDark = 0x16181B;

std::optional<AppMode> modeNamed(Tone tone) {
    switch (tone) {
        case Tone::proxy: return AppMode::proxy;
        case Tone::blocked: return AppMode::blocked;
        case Tone::direct: return AppMode::direct;
        case Tone::bypass: return AppMode::bypass;
        default: return std::nullopt;
    }
}

// The one word of a collapsed pill: the mode of the tone, "!" for an alert, else the title.
std::string shortWord(const RouteState& state) {
    if (isAlert(state.tone)) return std::string(1, '!');
    if (const auto mode = modeNamed(state.tone)) return ModeLabels::title(*mode);
    return state.title;
}

// Whole pixels that hold the text's exact advance (a rounded-down width would cut it short).
int textWidth(const PillText& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(text.font).horizontalAdvance(QString::fromStdString(text.text))));
}
}  // namespace

PillLook pillLook(Tone tone, PillStyle style) {
    const QColor toneColour = toneColor(tone);
    if (style == PillStyle::outline) {
        QColor fill = Palette::dynamic(kOutlineLight, kOutlineDark)();
        fill.setAlphaF(kOutlineFillOpacity);
        return {fill, Palette::primary(), toneColour, Palette::withOpacity(toneColour, kBorderOpacity)};
    }
    PillLook look{tone == Tone::proxy ? Palette::lime()() : toneColour, QColor(Qt::white), std::nullopt, std::nullopt};
    if (tone == Tone::proxy || tone == Tone::warning) look.text = Palette::onLime()();
    if (tone == Tone::blocked) look.text = Palette::dynamic(kBlockedTextLight, kBlockedTextDark)();
    return look;
}

std::vector<PillText> pillTexts(const AppRoute& rule, const RouteState& state, bool showDetail) {
    if (!showDetail) return {{shortWord(state), Fonts::text(10, QFont::Medium)}};
    std::vector<PillText> texts{{rule.application.name, Fonts::text(11, QFont::DemiBold)},
                                {state.needsRelaunch.value_or(state.title), Fonts::text(11)}};
    if (!state.needsRelaunch && state.detail && state.tone == Tone::proxy) {
        texts.push_back({*state.detail, Fonts::mono(10), kDetailOpacity});
    }
    return texts;
}

std::vector<PopupMenu::Item> PillView::menuItems(AppModel& model, const Uuid& id, const AppRoute& rule,
                                                 const RouteState& state, PillState& pill, const PillActions& actions) {
    QPointer<AppModel> guard(&model);
    QPointer<PillState> pillGuard(&pill);
    std::vector<PopupMenu::Item> items;
    for (const auto& proxy : model.profile().proxies) {
        const Uuid proxyID = proxy.id;
        items.push_back({localized("Through proxy: %@", {proxy.name}),
                         rule.mode == AppMode::proxy && rule.proxyID == proxyID, [guard, proxyID, id] {
                             if (guard) guard->edits().setProxy(proxyID, id);
                         }});
    }
    items.push_back(PopupMenu::Item::separator());
    for (const AppMode mode : {AppMode::blocked, AppMode::direct, AppMode::bypass}) {
        items.push_back({ModeLabels::summary(mode), rule.mode == mode, [guard, mode, id] {
                             if (guard) guard->edits().setMode(mode, id);
                         }});
    }
    if (state.needsRelaunch) {
        items.push_back(PopupMenu::Item::separator());
        items.push_back({localized("Relaunch through Vorlane"), false, [guard, id] {
                             if (guard) guard->apps().open(id);
                         }});
    }
    items.push_back({localized("Quit %@", {rule.application.name}), false, [guard, id] {
                         if (guard) guard->apps().close(id);
                     }});
    items.push_back(PopupMenu::Item::separator());
    items.push_back({localized("Open Vorlane"), false, [show = actions.showMainWindow] {
                         if (show) show();
                     }});
    items.push_back({localized("Put the pill back on top"), false, [pillGuard] {
                         if (pillGuard && pillGuard->onResetPosition) pillGuard->onResetPosition();
                     }});
    if (actions.availableUpdate) {
        if (const auto version = actions.availableUpdate()) {
            items.push_back(PopupMenu::Item::separator());
            items.push_back({localized("Install version %@", {*version}), false, [install = actions.installUpdate] {
                                 if (install) install();
                             }});
        }
    }
    return items;
}

PillView::PillView(AppModel& model, PillState& state, PillActions actions, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), actions_(std::move(actions)) {
    setObjectName("pillView");
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    auto repaint = [this] {
        update();
        capsuleMayHaveChanged();
    };
    connect(&state_, &PillState::changed, this, repaint);
    for (auto signal : {&AppModel::profileChanged, &AppModel::statusChanged, &AppModel::runningChanged,
                        &AppModel::availabilityChanged, &AppModel::launchesChanged}) {
        connect(&model_, signal, this, repaint);
    }
}

std::optional<PillView::Shown> PillView::shown() const {
    if (!state_.route()) return std::nullopt;
    const auto rule = model_.list().route(*state_.route());
    if (!rule) return std::nullopt;
    return Shown{*state_.route(), *rule, model_.protection().routeState(*rule)};
}

PillStyle PillView::style() const {
    return pillStyleFromRawValue(model_.viewSettings().pillStyle().value_or(""));
}

int pillCapsuleWidth(const std::vector<PillText>& texts, PillStyle style, bool showDetail) {
    int content = style == PillStyle::outline ? kDot : 0;
    for (const auto& text : texts) content += (content > 0 ? kSpacing : 0) + textWidth(text);
    return std::max(content + 2 * (showDetail ? kPaddingLong : kPaddingShort), PillView::kCapsuleHeight);
}

void paintPill(QPainter& painter, const QRect& capsule, const PillLook& colours, const std::vector<PillText>& texts,
               bool showDetail) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = capsule.height() / 2.0;
    // A soft shadow one pixel below.
    for (int spread = 3; spread >= 1; --spread) {
        QPainterPath shadow;
        const QRectF r = QRectF(capsule).translated(0, 1).adjusted(-spread, -spread + 1, spread, spread);
        shadow.addRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(255 * kShadowOpacity / 4)));
    }
    QPainterPath body;
    body.addRoundedRect(QRectF(capsule), radius, radius);
    painter.fillPath(body, colours.fill);
    if (colours.border) {
        painter.setPen(QPen(*colours.border, 1));
        const QRectF inner = QRectF(capsule).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    const int padding = showDetail ? kPaddingLong : kPaddingShort;
    double x = capsule.x() + padding;
    const double right = capsule.right() + 1 - padding;
    if (colours.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*colours.dot);
        painter.drawEllipse(QRectF(x, capsule.y() + (capsule.height() - kDot) / 2.0, kDot, kDot));
        x += kDot + kSpacing;
    }
    for (const auto& text : texts) {
        if (x >= right) break;
        painter.setFont(text.font);
        QColor colour = colours.text;
        colour.setAlphaF(colour.alphaF() * text.opacity);
        painter.setPen(colour);
        const QFontMetricsF metrics(text.font);
        const QString full = QString::fromStdString(text.text);
        const QString shownText = textWidth(text) <= right - x ? full : metrics.elidedText(full, Qt::ElideRight, right - x);
        painter.drawText(QRectF(x, capsule.y(), right - x + 1, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shownText);
        x += std::ceil(metrics.horizontalAdvance(shownText)) + kSpacing;
    }
    painter.restore();
}

QRect PillView::capsuleRect() const {
    const auto current = shown();
    if (!current) return {};
    const bool detail = showsDetail();
    const int widest = std::max(width() - 2 * kPaddingLong, kCapsuleHeight);
    const auto texts = pillTexts(current->rule, current->state, detail);
    const int capsuleWidth = std::min(pillCapsuleWidth(texts, style(), detail), widest);
    return {(width() - capsuleWidth) / 2, kPillTopMargin, capsuleWidth, kCapsuleHeight};
}

void PillView::paintEvent(QPaintEvent*) {
    const auto current = shown();
    if (!current) return;
    const bool detail = showsDetail();
    QPainter painter(this);
    paintPill(painter, capsuleRect(), pillLook(current->state.tone, style()),
              pillTexts(current->rule, current->state, detail), detail);
}

void PillView::showMenu() {
    const auto current = shown();
    if (!current) return;
    PopupMenu::show(menuItems(model_, current->id, current->rule, current->state, state_, actions_));
}

void PillView::mousePressEvent(QMouseEvent* event) {
    if (!capsuleRect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    if (event->button() == Qt::RightButton) {
        showMenu();
        return;
    }
    if (event->button() == Qt::LeftButton) pressedAt_ = event->globalPosition().toPoint();
}

void PillView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ && !pressedAt_) {
        setHovering(capsuleRect().contains(event->position().toPoint()));
        return;
    }
    // A move without the button means the release went elsewhere: the drag is over.
    if (!(event->buttons() & Qt::LeftButton)) {
        loseDrag();
        return;
    }
    if (!dragging_ && (event->globalPosition().toPoint() - *pressedAt_).manhattanLength() < kDragDistance) return;
    dragging_ = true;
    state_.dragged = true;
    if (state_.onDrag) state_.onDrag(false);
}

void PillView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) return;
    pressedAt_.reset();
    if (dragging_) {
        dragging_ = false;
        if (state_.onDrag) state_.onDrag(true);
        QPointer<PillView> self(this);
        QTimer::singleShot(kDragClickGrace, this, [self] {
            if (self) self->state_.dragged = false;
        });
        return;
    }
    if (!capsuleRect().contains(event->position().toPoint())) return;
    if (state_.dragged) {
        state_.dragged = false;  // the click that ends a drag
        return;
    }
    showMenu();
}

void PillView::loseDrag() {
    const bool wasDragging = dragging_;
    pressedAt_.reset();
    dragging_ = false;
    state_.dragged = false;
    if (wasDragging && state_.onDragLost) state_.onDragLost();
}

void PillView::leaveEvent(QEvent*) { setHovering(false); }

void PillView::hideEvent(QHideEvent*) {
    loseDrag();
    setHovering(false);
}

bool PillView::event(QEvent* event) {
    if (event->type() == QEvent::UngrabMouse) loseDrag();
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (capsuleRect().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(localized("Drag to move")), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

void PillView::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    update();
    capsuleMayHaveChanged();
}

void PillView::capsuleMayHaveChanged() {
    const QRect now = capsuleRect();
    if (now == lastCapsule_) return;
    lastCapsule_ = now;
    emit capsuleChanged();
}

}  // namespace vorlane
