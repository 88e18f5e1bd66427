#pragma once
// The small marks of the proxy views: the colours of their roles, the proxy's health tile with
// the flag of its exit, the score chip and the proxy's name with the star of the default proxy.
// Each has a paint function (for painted rows) and a widget.
#include <string>

#include <QColor>
#include <QWidget>

#include "app/model/proxies/ProxyLines.h"
#include "app/ui/kit/Tag.h"

class QPainter;

namespace vorlane {

class AppModel;

// The palette colour of a role in the appearance in force.
PaletteColor shadeColour(Shade shade);

// The health tile: a square in the health's colour with the exit's flag at 0.6 of its side
// (half transparent while the report is out of date).
void paintProxyBadge(QPainter& painter, const QRect& square, const ProxyLines::Badge& badge);

class ProxyBadge : public QWidget {
    Q_OBJECT
public:
    ProxyBadge(ProxyLines::Badge badge, int size = 32, QWidget* parent = nullptr);
    const ProxyLines::Badge& badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProxyLines::Badge badge_;
};

// A score as a chip: its digits in 10 px bold mono, on the fill of its band.
TagLook scoreLook(int value);

class ScoreTag : public Tag {
    Q_OBJECT
public:
    explicit ScoreTag(int value, QWidget* parent = nullptr);
};

// The amber star before the default proxy's name (9 px), then the name on one line, cut off at
// its end when narrow; the caller gives the font.
class ProxyNameLine : public QWidget {
    Q_OBJECT
public:
    ProxyNameLine(const std::string& name, bool star, const QFont& font, QWidget* parent = nullptr);
    bool hasStar() const { return star_; }

private:
    bool star_;
};

}  // namespace vorlane
