#include "app/ui/kit/PageScroll.h"

#include <QScrollArea>

#include "app/ui/kit/CachedScrollBar.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

void makePageScroll(QScrollArea& scroll) {
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setFocusPolicy(Qt::NoFocus);
    scroll.setWidgetResizable(true);
    scroll.setVerticalScrollBar(new CachedScrollBar(Qt::Vertical));
    QPalette colours = scroll.palette();
    colours.setColor(QPalette::Window, Palette::windowBackground()());
    scroll.setPalette(colours);
}

}  // namespace vorlane
