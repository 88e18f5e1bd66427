#include "app/ui/kit/SheetWindow.h"

#include <QWidget>

namespace vorlane {

void makeSheetWindow(QWidget& window) {
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

}  // namespace vorlane
