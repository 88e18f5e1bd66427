#include "app/ui/setup/StageColumn.h"

#include <QLayout>
#include <QWidget>

namespace vorlane {

void clearColumn(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearColumn(inner);
        }
        delete item;
    }
}

}  // namespace vorlane
