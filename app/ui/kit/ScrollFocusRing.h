#pragma once
// The focus ring of a scrolling area that takes the focus itself, to be scrolled by keyboard
// (a log, a list of releases): its content covers the area, so the ring is drawn by a layer of
// its own laid over it, which the mouse passes through.
#include <QWidget>

class QAbstractScrollArea;

namespace vorlane {

class ScrollFocusRing final : public QWidget {
public:
    // Made a child of `area`, which it follows in size and focus.
    explicit ScrollFocusRing(QAbstractScrollArea& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractScrollArea& area_;
};

}  // namespace vorlane
