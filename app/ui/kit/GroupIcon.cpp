#include "app/ui/kit/GroupIcon.h"

#include <QPainter>

#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {

GroupIcon::GroupIcon(int size, SiteGroup::Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(size, size);
}

void paintGroupIcon(QPainter& painter, const QRect& box, SiteGroup::Kind kind) {
    painter.fillRect(box, Palette::onLime()());
    Symbol::paint(painter, box, kind == SiteGroup::Kind::zones ? "globe.europe.africa.fill" : "rectangle.stack.fill",
                  groupIconSymbolSize(box.width()), Palette::lime()());
}

void GroupIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGroupIcon(painter, rect(), kind_);
}

}  // namespace vorlane
