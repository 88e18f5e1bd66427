#pragma once
// A scroll bar that keeps its picture. The style draws a tall bar's groove and handle row by
// row, and Qt blends those rows on its thread pool, which costs more than the drawing; a bar
// at rest is drawn once per size, position and look and then copied from the picture.
#include <QScrollBar>

class QStyleOptionSlider;

namespace vorlane {

class CachedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit CachedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The name the bar's picture is kept under: everything the style reads to draw it.
    static QString pictureKey(const QStyleOptionSlider& option, const QString& style, double pixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

}  // namespace vorlane
