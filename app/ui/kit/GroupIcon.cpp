#include "app/ui/kit/GroupIcon.h"

#include <QPainter>

#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {

GroupIcon::GroupIcon(int size, SiteGroup::Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(size, size);
}

void GroupIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Palette::onLime()());
    Symbol::paint(painter, rect(), kind_ == SiteGroup::Kind::zones ? "globe.europe.africa.fill" : "rectangle.stack.fill",
                  groupIconSymbolSize(width()), Palette::lime()());
}

}  // namespace vorlane
