#pragma once
// A symbol as a widget: the glyph at a size and colour, optionally turned.
#include <string>

#include <QColor>
#include <QWidget>

namespace vorlane {

class SymbolMark : public QWidget {
    Q_OBJECT
public:
    SymbolMark(std::string name, double pixels, QColor colour, double degrees = 0, QWidget* parent = nullptr);
    void setDegrees(double degrees);
    void setColour(QColor colour);
    double degrees() const { return degrees_; }
    const std::string& name() const { return name_; }
    const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double pixels_;
    QColor colour_;
    double degrees_;
};

}  // namespace vorlane
