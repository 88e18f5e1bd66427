#pragma once
// The window of a sheet or a confirmation: a dialog with a title and a close button only, never
// maximised or minimised (the window manager offers neither).
class QWidget;

namespace vorlane {

// The margin between a sheet's edge and its content.
inline constexpr int kSheetPadding = 20;

void makeSheetWindow(QWidget& window);

}  // namespace vorlane
