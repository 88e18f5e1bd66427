#pragma once
// What a key pressed in a list of rows asks for. Up and Down, Home and End, Page Up and Page Down
// move the current row: alone they select it as a plain click would, with Shift they extend the
// range from the anchor as a Shift click does, with Ctrl they move it and select nothing. Ctrl
// and Space toggles the current row as a Ctrl click does; Delete and Backspace ask to remove it;
// Return and Enter open it. Other keys are not the list's.
#include <Qt>

#include "app/model/ListItem.h"

namespace vorlane {

struct RowKey {
    enum class Command { none, move, toggle, remove, open, menu };
    Command command = Command::none;
    // move: the row that becomes current.
    int row = -1;
    // move: whether the row is selected (as a click with `click`) or only made current.
    bool selects = false;
    ClickModifiers click;
};

// `current` is the current row (-1 for none) of `count` rows, `pageRows` how many rows one page
// of the view shows.
RowKey rowKey(int key, Qt::KeyboardModifiers modifiers, int current, int count, int pageRows);

}  // namespace vorlane
