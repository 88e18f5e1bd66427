#pragma once
// Bars of recent activity standing on the bottom edge, oldest first: traffic in its mode's
// colour at its level, quiet minutes as a low track, outages, unprotected and paused time at
// their fixed heights.
#include <span>
#include <vector>

#include <QColor>
#include <QRectF>
#include <QWidget>

#include "app/model/history/TimelineBar.h"

namespace vorlane {

struct StripBar {
    QRectF rect;
    QColor colour;
    friend bool operator==(const StripBar&, const StripBar&) = default;
};

// The bars of a strip in an area of `width` x `height` with `gap` between slots; each bar is at
// least 1 px wide. Nothing for no bars.
std::vector<StripBar> stripGeometry(std::span<const TimelineBar> bars, double width, double height, double gap = 1);

class ActivityStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultGap = 1;
    explicit ActivityStrip(std::vector<TimelineBar> bars, double gap = kDefaultGap, QWidget* parent = nullptr);
    void setBars(std::vector<TimelineBar> bars);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TimelineBar> bars_;
    double gap_;
};

}  // namespace vorlane
