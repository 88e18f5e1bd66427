#include "app/ui/kit/RouteLabel.h"

#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QPainter>

#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/TextWidths.h"

namespace vorlane {
namespace {
constexpr int kRouteSquare = 8;
constexpr int kRouteSpacing = 6;
constexpr QChar kEllipsis(0x2026);

int textWidth(const QString& text, const QFont& font) { return cachedTextWidth(text, font); }
}  // namespace

RouteLabelContent routeLabelContent(const RoutingProfile& profile, AppMode mode, const std::optional<Uuid>& proxyID,
                                    const std::optional<ProxyHealth>& health) {
    RouteLabelContent content;
    content.tone = toneOf(mode);
    if (mode != AppMode::proxy) {
        content.name = ModeLabels::title(mode);
        return content;
    }
    const auto proxy = profile.proxy(proxyID);
    content.name = proxy ? proxy->name : localized("Not chosen");
    if (!health) return content;
    if (health->state == ProxyCheck::ok && health->latency) {
        content.extraText = localized("%lldms", {*health->latency});
        content.extra = isSlowLatency(*health->latency) ? RouteLabelContent::Extra::slow
                                                        : RouteLabelContent::Extra::latency;
    } else if (health->state == ProxyCheck::failed) {
        content.extraText = localized("Not responding");
        content.extra = RouteLabelContent::Extra::failed;
    }
    return content;
}

RouteLabel::RouteLabel(RouteLabelContent content, QWidget* parent) : QWidget(parent), content_(std::move(content)) {
    setFont(Fonts::text(12));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int routeLabelWidth(const RouteLabelContent& content, const QFont& font) {
    int width = kRouteSquare + kRouteSpacing + textWidth(QString::fromStdString(content.name), font);
    if (content.extra != RouteLabelContent::Extra::none) {
        width += kRouteSpacing + textWidth(QString::fromStdString(content.extraText), Fonts::mono(10));
    }
    return width;
}

QSize RouteLabel::sizeHint() const {
    return {routeLabelWidth(content_, font()), std::max(fontMetrics().height(), kRouteSquare)};
}

void paintRouteLabel(QPainter& painter, const QRect& box, const RouteLabelContent& content, const QFont& font) {
    const QFontMetrics metrics(font);
    const int middle = box.top() + box.height() / 2;
    painter.fillRect(QRect(box.left(), middle - kRouteSquare / 2, kRouteSquare, kRouteSquare), toneColor(content.tone));
    int right = box.right() + 1;
    const QString name = QString::fromStdString(content.name);
    if (content.extra != RouteLabelContent::Extra::none) {
        const QFont mono = Fonts::mono(10);
        const QString extra = QString::fromStdString(content.extraText);
        const int extraWidth = QFontMetrics(mono).horizontalAdvance(extra);
        painter.setFont(mono);
        painter.setPen(content.extra == RouteLabelContent::Extra::failed ? Palette::red()
                       : content.extra == RouteLabelContent::Extra::slow ? Palette::amber()
                                                                         : Palette::secondary());
        // The name gives way first: the extra keeps its width right after it.
        const int nameRoom = std::max(0, box.width() - kRouteSquare - 2 * kRouteSpacing - extraWidth);
        // The name's whole width, rounded up: at its rounded advance a name may be elided.
        const int nameWidth = std::min(nameRoom, textWidth(name, font));
        const int x = box.left() + kRouteSquare + kRouteSpacing + nameWidth + kRouteSpacing;
        painter.drawText(QRect(x, box.top(), extraWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, extra);
        right = x - kRouteSpacing;
    }
    painter.setFont(font);
    painter.setPen(Palette::primary());
    const int left = box.left() + kRouteSquare + kRouteSpacing;
    const QRect nameBox(left, box.top(), std::max(0, right - left), box.height());
    painter.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(name, Qt::ElideRight, nameBox.width()));
}

void RouteLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRouteLabel(painter, rect(), content_, font());
}

HealthTextContent healthTextContent(const std::optional<ProxyHealth>& health) {
    HealthTextContent content;
    if (!health) return content;
    switch (health->state) {
        case ProxyCheck::unknown: return content;
        case ProxyCheck::checking: content.kind = HealthTextContent::Kind::checking; return content;
        case ProxyCheck::failed: content.kind = HealthTextContent::Kind::failed; return content;
        case ProxyCheck::ok: break;
    }
    content.kind = HealthTextContent::Kind::ok;
    content.address = health->ip.value_or("");
    if (health->latency) {
        content.latency = localized("%lld ms", {*health->latency});
        content.slow = isSlowLatency(*health->latency);
    }
    return content;
}

ProxyHealthText::ProxyHealthText(const std::optional<ProxyHealth>& health, QWidget* parent)
    : QWidget(parent), content_(healthTextContent(health)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProxyHealthText::sizeHint() const {
    const QFontMetrics mono(Fonts::mono(10));
    switch (content_.kind) {
        case HealthTextContent::Kind::unknown: return {mono.horizontalAdvance(kEllipsis) + 1, mono.height()};
        case HealthTextContent::Kind::checking: return {12, 12};
        case HealthTextContent::Kind::failed:
            return {QFontMetrics(Fonts::text(11, QFont::Medium)).horizontalAdvance(QString::fromStdString(localized("Not responding"))) + 1,
                    mono.height()};
        case HealthTextContent::Kind::ok: break;
    }
    int width = mono.horizontalAdvance(QString::fromStdString(content_.address));
    if (!content_.latency.empty()) width += kRouteSpacing + mono.horizontalAdvance(QString::fromStdString(content_.latency));
    return {width + 1, mono.height()};
}

void ProxyHealthText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont mono = Fonts::mono(10);
    switch (content_.kind) {
        case HealthTextContent::Kind::unknown:
            painter.setFont(mono);
            painter.setPen(Palette::secondary());
            painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight, QString(kEllipsis));
            return;
        case HealthTextContent::Kind::checking:
            painter.setPen(QPen(Palette::secondary()(), 1.5));
            painter.drawArc(QRectF(1.5, 1.5, 9, 9).translated(0, (height() - 12) / 2.0), 90 * 16, 270 * 16);
            return;
        case HealthTextContent::Kind::failed:
            painter.setFont(Fonts::text(11, QFont::Medium));
            painter.setPen(Palette::red()());
            painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight, QString::fromStdString(localized("Not responding")));
            return;
        case HealthTextContent::Kind::ok: break;
    }
    painter.setFont(mono);
    const QFontMetrics metrics(mono);
    const QString address = QString::fromStdString(content_.address);
    painter.setPen(Palette::secondary());
    painter.drawText(QRect(0, 0, metrics.horizontalAdvance(address) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, address);
    if (content_.latency.empty()) return;
    const int x = metrics.horizontalAdvance(address) + kRouteSpacing;
    painter.setPen(content_.slow ? Palette::amber() : Palette::secondary());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QString::fromStdString(content_.latency));
}

}  // namespace vorlane
