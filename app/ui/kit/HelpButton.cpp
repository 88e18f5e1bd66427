#include "app/ui/kit/HelpButton.h"

#include <algorithm>

#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {

constexpr int kHelpSymbolPixels = 11;
constexpr int kPopoverGap = 4;  // between the button and the popover

// The popover's surface: the card background under a faint border.
class HelpPopover : public QFrame {
public:
    HelpPopover(QWidget* content, QWidget* owner) : QFrame(owner, Qt::Popup | Qt::FramelessWindowHint) {
        setObjectName("helpPopover");
        setAttribute(Qt::WA_DeleteOnClose);
        // The press that closes it is not given to the button too: it would open it again.
        setAttribute(Qt::WA_NoMouseReplay);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(HelpButton::kPadding, HelpButton::kPadding, HelpButton::kPadding, HelpButton::kPadding);
        column->addWidget(content);
        column->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::cardBackground()());
        paintHairlineBox(painter, rect(), Palette::primary(0.15));
    }
};

}  // namespace

HelpButton::HelpButton(const std::string& text, QWidget* parent)
    : HelpButton(
          [text] {
              auto* label = makeLabel(text, Fonts::text(12), Palette::primary(), true);
              label->setFixedWidth(HelpButton::kTextWidth);
              return label;
          },
          text, parent) {
    text_ = text;
}

HelpButton::HelpButton(std::function<QWidget*()> content, const std::string& name, QWidget* parent)
    : QAbstractButton(parent), content_(std::move(content)) {
    setObjectName("helpButton");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QString::fromStdString(name));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &HelpButton::toggle);
}

QSize HelpButton::sizeHint() const { return {kHelpSymbolPixels + 2, kHelpSymbolPixels + 2}; }

void HelpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Symbol::paint(painter, rect(), "questionmark.circle", kHelpSymbolPixels, Palette::secondary());
    if (FocusRing::shown(*this)) FocusRing::paint(painter, rect());
}

void HelpButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void HelpButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void HelpButton::toggle() {
    if (popover_) {
        popover_->close();
        return;
    }
    auto* popover = new HelpPopover(content_(), this);
    popover_ = popover;
    popover->adjustSize();
    // Above the button, its centre over the button's; below it when the screen has no room above
    // (the other way round when it opens below).
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    const int aboveY = top.y() - kPopoverGap - popover->height();
    const int belowY = mapToGlobal(QPoint(0, height())).y() + kPopoverGap;
    QPoint at(top.x() - popover->width() / 2, below_ ? belowY : aboveY);
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        if (!below_ && at.y() < room.top()) at.setY(belowY);
        if (below_ && at.y() + popover->height() > room.bottom() && aboveY >= room.top()) at.setY(aboveY);
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popover->width())));
    }
    popover->move(at);
    popover->show();
}

}  // namespace vorlane
