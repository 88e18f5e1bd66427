#pragma once
// The window of a sheet or a confirmation: a dialog with a title and a close button only, never
// maximised or minimised (the window manager offers neither).
class QDialog;
class QVBoxLayout;
class QWidget;

namespace vorlane {

// The margin between a sheet's edge and its content.
inline constexpr int kSheetPadding = 20;

void makeSheetWindow(QWidget& window);

// A sheet over its parent: in a sheet's window, window-modal, on the window background.
void makeSheet(QDialog& sheet);

// The column of a sheet's content: `kSheetPadding` from its edges, `spacing` between blocks.
QVBoxLayout* sheetColumn(QDialog& sheet, int spacing = 14);

}  // namespace vorlane
