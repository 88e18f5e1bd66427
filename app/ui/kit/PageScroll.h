#pragma once
// A page's scrolling area: no frame, its content as wide as the area, the kit's scroll bar, on
// the window background. Tab goes to the controls inside, never to the area itself (it would
// hold the focus without showing it); the area scrolls to the control that takes it.
class QScrollArea;

namespace vorlane {

void makePageScroll(QScrollArea& scroll);

}  // namespace vorlane
