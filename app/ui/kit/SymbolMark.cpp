#include "app/ui/kit/SymbolMark.h"

#include <QPainter>

#include "app/ui/kit/Symbol.h"

namespace vorlane {

SymbolMark::SymbolMark(std::string name, double pixels, PaletteColor colour, double degrees, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pixels_(pixels), colour_(colour), degrees_(degrees) {
    const int edge = static_cast<int>(pixels + 4);
    setFixedSize(edge, edge);
}

void SymbolMark::setDegrees(double degrees) {
    degrees_ = degrees;
    update();
}

void SymbolMark::setColour(PaletteColor colour) {
    colour_ = colour;
    update();
}

void SymbolMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbol::paint(painter, rect(), name_, pixels_, colour_, degrees_);
}

}  // namespace vorlane
