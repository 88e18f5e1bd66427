#include "app/ui/kit/ActivityStrip.h"

#include <algorithm>

#include <QPainter>

#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {

std::vector<StripBar> stripGeometry(std::span<const TimelineBar> bars, double width, double height, double gap) {
    std::vector<StripBar> out;
    if (bars.empty()) return out;
    const double slot = width / static_cast<double>(bars.size());
    const double barWidth = std::max(slot - gap, 1.0);
    out.reserve(bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const TimelineBar& bar = bars[i];
        double h = 0;
        QColor colour;
        switch (bar.kind) {
            case TimelineBar::Kind::traffic:
                h = std::max(bar.level * height, 3.0);
                colour = modeColor(bar.mode.value_or(AppMode::direct));
                break;
            case TimelineBar::Kind::empty:
                h = 2;
                colour = Palette::track()();
                break;
            case TimelineBar::Kind::outage:
                h = height;
                colour = Palette::dropout()();
                break;
            case TimelineBar::Kind::unprotected:
                h = height;
                colour = Palette::unprotected()();
                break;
            case TimelineBar::Kind::blocked:
                h = std::max(0.35 * height, 3.0);
                colour = Palette::ink()();
                break;
            case TimelineBar::Kind::paused:
                h = 0.5 * height;
                colour = Palette::faint()();
                break;
        }
        out.push_back({QRectF(slot * static_cast<double>(i), height - h, barWidth, h), colour});
    }
    return out;
}

ActivityStrip::ActivityStrip(std::vector<TimelineBar> bars, double gap, QWidget* parent)
    : QWidget(parent), bars_(std::move(bars)), gap_(gap) {}

void ActivityStrip::setBars(std::vector<TimelineBar> bars) {
    bars_ = std::move(bars);
    update();
}

void ActivityStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& bar : stripGeometry(bars_, width(), height(), gap_)) painter.fillRect(bar.rect, bar.colour);
}

}  // namespace vorlane
