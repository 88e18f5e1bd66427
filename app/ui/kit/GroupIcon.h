#pragma once
// The tile of a site group: a lime symbol on an onLime square (a globe for zones, a stack for
// sites), the symbol at 0.48 of the edge.
#include <QWidget>

#include "engine/model/RoutingProfile.h"

class QPainter;

namespace vorlane {

inline double groupIconSymbolSize(double edge) { return 0.48 * edge; }

// Draws the tile into `box` (as `GroupIcon` does).
void paintGroupIcon(QPainter& painter, const QRect& box, SiteGroup::Kind kind);

class GroupIcon : public QWidget {
    Q_OBJECT
public:
    GroupIcon(int size, SiteGroup::Kind kind, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SiteGroup::Kind kind_;
};

}  // namespace vorlane
