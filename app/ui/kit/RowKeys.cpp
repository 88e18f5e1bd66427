#include "app/ui/kit/RowKeys.h"

#include <algorithm>
#include <optional>

namespace vorlane {
namespace {

// The row a moving key goes to (unclamped), or none for a key that does not move. With no
// current row (-1) a move starts before the first row, so that Up and Down both reach it.
std::optional<int> movedRow(int key, int current, int count, int pageRows) {
    switch (key) {
        case Qt::Key_Up: return current < 0 ? 0 : current - 1;
        case Qt::Key_Down: return current + 1;
        case Qt::Key_Home: return 0;
        case Qt::Key_End: return count - 1;
        case Qt::Key_PageUp: return current < 0 ? 0 : current - pageRows;
        case Qt::Key_PageDown: return current + pageRows;
        default: return std::nullopt;
    }
}

}  // namespace

RowKey rowKey(int key, Qt::KeyboardModifiers modifiers, int current, int count, int pageRows) {
    if (count <= 0) return {};
    // The arrows and the Enter of the keypad are the same keys.
    modifiers &= ~Qt::KeypadModifier;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    const bool control = (modifiers & Qt::ControlModifier) != 0;
    if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier)) return {};
    if (current >= count) current = -1;

    if (const auto moved = movedRow(key, current, count, std::max(1, pageRows))) {
        RowKey out;
        out.command = RowKey::Command::move;
        out.row = std::clamp(*moved, 0, count - 1);
        out.selects = shift || !control;
        out.click = {shift, control};
        return out;
    }
    if (current < 0) return {};
    if (key == Qt::Key_Space && control && !shift) return {RowKey::Command::toggle, current, true, {false, true}};
    // The keyboard's context menu: the menu key, or Shift+F10.
    if ((key == Qt::Key_Menu && !modifiers) || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier))
        return {RowKey::Command::menu, current, false, {}};
    if (modifiers) return {};
    switch (key) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace: return {RowKey::Command::remove, current, false, {}};
        case Qt::Key_Return:
        case Qt::Key_Enter: return {RowKey::Command::open, current, false, {}};
        default: return {};
    }
}

}  // namespace vorlane
