#include "app/ui/kit/SquareMenu.h"
#include "app/ui/kit/FocusRing.h"

#include <QPainter>

#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {
constexpr int kChevronGap = 8;
constexpr int kChevron = 10;
}  // namespace

SquareMenu::SquareMenu(const std::string& title, std::function<std::vector<PopupMenu::Item>()> items, QWidget* parent)
    : SquareButton(title, {}, parent), items_(std::move(items)) {
    connect(this, &QAbstractButton::clicked, this, [this] { PopupMenu::show(items_(), PopupMenu::under(*this)); });
}

void SquareMenu::setTitle(const std::string& title) {
    setText(QString::fromStdString(title));
    updateGeometry();
    update();
}

QSize SquareMenu::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 2 + kChevronGap + kChevron + 2 * kPadding, kHeight};
}

void SquareMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ButtonLook look = squareButtonLook({}, isDown(), isEnabled());
    painter.setOpacity(look.opacity);
    painter.fillRect(rect(), look.fill);
    if (look.border) {
        paintHairlineBox(painter, rect(), *look.border);
    }
    const int textRoom = width() - 2 * kPadding - kChevronGap - kChevron;
    painter.setPen(look.text);
    painter.setFont(font());
    painter.drawText(QRect(kPadding, 0, textRoom, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRoom));
    QColor chevron = look.text;
    chevron.setAlphaF(chevron.alphaF() * 0.7f);
    Symbol::paint(painter, QRectF(width() - kPadding - kChevron, 0, kChevron, height()), "chevron.down", 13, chevron);
    // The ring of a square button: only when the keyboard brought the focus.
    if (keyboardFocus() && hasFocus()) FocusRing::paint(painter, QRectF(rect()));
}

namespace MenuText {
std::string settings() { return localized("Settings…"); }
std::string checkForUpdates() { return localized("Check for Updates…"); }
}  // namespace MenuText

}  // namespace vorlane
