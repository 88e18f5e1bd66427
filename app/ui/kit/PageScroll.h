#pragma once
// A page's scrolling area: no frame, its content as wide as the area, the kit's scroll bar, on
// the window background.
class QScrollArea;

namespace vorlane {

void makePageScroll(QScrollArea& scroll);

}  // namespace vorlane
