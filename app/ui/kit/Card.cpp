#include "app/ui/kit/Card.h"

#include <algorithm>

#include <QChildEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/ui/kit/Palette.h"

namespace vorlane {

namespace {
// Qt blends a translucent fill of more than 96 rows on its thread pool, and waking the pool
// costs far more than blending a column of one pixel: the sides are filled in bands below that.
constexpr int kBandRows = 64;

void fillColumn(QPainter& painter, int x, int top, int bottom, const QColor& colour) {
    for (int y = top; y < bottom; y += kBandRows) painter.fillRect(QRect(x, y, 1, std::min(kBandRows, bottom - y)), colour);
}

// The card's border, laid over its content so that row fills never cover it.
class CardBorder : public QWidget {
public:
    explicit CardBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintHairlineBox(painter, rect(), Palette::primary(0.10));
    }
};
}  // namespace

void paintHairlineBox(QPainter& painter, const QRect& box, const QColor& colour) {
    if (box.width() <= 0 || box.height() <= 0) return;
    painter.fillRect(QRect(box.left(), box.top(), box.width(), 1), colour);
    if (box.height() == 1) return;
    painter.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), colour);
    fillColumn(painter, box.left(), box.top() + 1, box.bottom(), colour);
    if (box.width() > 1) fillColumn(painter, box.right(), box.top() + 1, box.bottom(), colour);
}

Card::Card(QWidget* parent) : QWidget(parent) {
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    border_ = new CardBorder(this);
}

void Card::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    border_->setGeometry(rect());
    border_->raise();
}

void Card::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (border_ && event->added()) border_->raise();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box = rect();
    painter.fillRect(box, Palette::cardBackground()());
}

PageBackground::PageBackground(QWidget* parent) : QWidget(parent) {}

void PageBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::windowBackground()());
}

RowDivider::RowDivider(int inset, QWidget* parent) : QWidget(parent), inset_(inset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(inset_, 0, width() - inset_, 1), Palette::primary(0.08));
}

}  // namespace vorlane
