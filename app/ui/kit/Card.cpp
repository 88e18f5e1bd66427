#include "app/ui/kit/Card.h"

#include <QChildEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/ui/kit/Palette.h"

namespace vorlane {

namespace {
// The card's border, laid over its content so that row fills never cover it.
class CardBorder : public QWidget {
public:
    explicit CardBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(Palette::primary(0.10), 1));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};
}  // namespace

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
