#pragma once
// Emptying a part of a stage that is rebuilt when the model changes.
class QLayout;

namespace vorlane {

// Takes every item out of the layout. Widgets leave their parent at once (searches of the
// stage no longer find them) and are deleted on the next turn, since one of them may be the
// sender of the change that rebuilds them.
void clearColumn(QLayout* layout);

}  // namespace vorlane
