#pragma once
// Comments on list items: the comment shown in a pane, the menu entry that opens the comment
// sheet, and the sheet itself.
#include <QDialog>

#include "app/ui/kit/PopupMenu.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppModel;
class SquareEditor;

// The item's comment as a secondary paragraph, or nothing (null) when it has none.
QWidget* noteText(const AppModel& model, const Uuid& id);

// "Add comment…" or "Edit comment…": asks the main window to open the comment sheet.
PopupMenu::Item noteMenuItem(AppModel& model, const Uuid& id);

// The window-modal sheet that edits one item's comment. "Save" (Ctrl+Return) stores the text,
// "Delete comment" removes it, "Cancel" and Escape change nothing; each closes the sheet.
class NoteSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    NoteSheet(AppModel& model, const Uuid& id, QWidget* parent = nullptr);

    SquareEditor* editor() const { return editor_; }
    void save();
    void deleteNote();

private:
    AppModel& model_;
    Uuid id_;
    SquareEditor* editor_ = nullptr;
};

}  // namespace vorlane
