#pragma once
// The window of a sheet or a confirmation: a dialog with a title and a close button only, never
// maximised or minimised (the window manager offers neither).
class QWidget;

namespace vorlane {

void makeSheetWindow(QWidget& window);

}  // namespace vorlane
