#pragma once
// A symbol as a widget: the glyph at a size and colour, optionally turned.
#include <string>

#include <QWidget>

#include "app/ui/kit/Palette.h"

namespace vorlane {

class SymbolMark : public QWidget {
    Q_OBJECT
public:
    SymbolMark(std::string name, double pixels, PaletteColor colour, double degrees = 0, QWidget* parent = nullptr);
    void setDegrees(double degrees);
    void setColour(PaletteColor colour);
    double degrees() const { return degrees_; }
    const std::string& name() const { return name_; }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double pixels_;
    PaletteColor colour_;
    double degrees_;
};

}  // namespace vorlane
