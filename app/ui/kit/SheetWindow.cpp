#include "app/ui/kit/SheetWindow.h"

#include <QDialog>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

void makeSheetWindow(QWidget& window) {
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void makeSheet(QDialog& sheet) {
    makeSheetWindow(sheet);
    sheet.setWindowModality(Qt::WindowModal);
    Appearance::setColours(sheet, {{QPalette::Window, Palette::windowBackground()}});
}

QVBoxLayout* sheetColumn(QDialog& sheet, int spacing) {
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(kSheetPadding, kSheetPadding, kSheetPadding, kSheetPadding);
    column->setSpacing(spacing);
    return column;
}

}  // namespace vorlane
