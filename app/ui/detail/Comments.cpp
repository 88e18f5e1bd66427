#include "app/ui/detail/Comments.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"

namespace vorlane {

QWidget* noteText(const AppModel& model, const Uuid& id) {
    const std::string note = model.list().note(id);
    if (note.empty()) return nullptr;
    auto* label = makeLabel(note, Fonts::text(12), Palette::secondary(), true);
    label->setObjectName("note");
    return label;
}

PopupMenu::Item noteMenuItem(AppModel& model, const Uuid& id) {
    const bool empty = model.list().note(id).empty();
    return {empty ? localized("Add comment…") : localized("Edit comment…"), false,
            [&model, id] { model.editingNote.set(id); }};
}

NoteSheet::NoteSheet(AppModel& model, const Uuid& id, QWidget* parent) : QDialog(parent), model_(model), id_(id) {
    makeSheet(*this);
    setFixedWidth(kWidth);
    const bool stored = !model.list().note(id).empty();

    auto* column = sheetColumn(*this);
    const std::string title = stored ? localized("Edit comment") : localized("Add comment");
    setWindowTitle(QString::fromStdString(title));
    column->addWidget(makeLabel(title, Fonts::text(17, QFont::Bold), Palette::primary()));
    column->addWidget(makeLabel(model.list().itemsTitle({id}), Fonts::text(12), Palette::secondary()));

    editor_ = new SquareEditor(localized("For example, which account it is for"), false, 96);
    editor_->setValue(model.list().note(id));  // the stored comment, as the sheet comes on screen
    column->addWidget(editor_);

    auto* buttons = new QHBoxLayout;
    if (stored) {
        auto* remove = new SquareButton(localized("Delete comment"));
        remove->setObjectName("delete");
        connect(remove, &QAbstractButton::clicked, this, &NoteSheet::deleteNote);
        buttons->addWidget(remove);
    }
    buttons->addStretch(1);
    auto* cancel = new SquareButton(localized("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* saveButton = new SquareButton(localized("Save"), {true});
    saveButton->setObjectName("save");
    connect(saveButton, &QAbstractButton::clicked, this, &NoteSheet::save);
    buttons->addWidget(saveButton);
    column->addLayout(buttons);
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        connect(new QShortcut(QKeySequence(Qt::CTRL | key), this), &QShortcut::activated, this, &NoteSheet::save);
    }
    connect(editor_, &SquareEditor::submitted, this, &NoteSheet::save);
    editor_->setFocus();
}

void NoteSheet::save() {
    model_.list().setNote(editor_->value(), id_);
    accept();
}

void NoteSheet::deleteNote() {
    model_.list().setNote("", id_);
    accept();
}

}  // namespace vorlane
