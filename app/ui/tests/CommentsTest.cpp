// Comments: the pane line, the menu entry and the sheet with its keys.
#include <QSignalSpy>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/ui/detail/Comments.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

using Comments = PaneFixture;

TEST_F(Comments, WithoutACommentNothingIsShownAndTheSheetAdds) {
    EXPECT_EQ(noteText(*model, shop.id), nullptr);
    const auto item = noteMenuItem(*model, shop.id);
    EXPECT_EQ(item.title, "Add comment…");
    item.action();
    EXPECT_EQ(model->editingNote(), shop.id);
    NoteSheet sheet(*model, shop.id);
    EXPECT_EQ(sheet.windowTitle(), "Add comment");
    EXPECT_FALSE(child(&sheet, "delete"));
}

TEST_F(Comments, CtrlReturnSavesWhatWasTypedAndReturnTypesALineBreak) {
    NoteSheet sheet(*model, shop.id);
    QSignalSpy accepted(&sheet, &QDialog::accepted);
    sheet.show();
    sheet.editor()->setFocus();
    QTest::keyClicks(sheet.editor(), "Work account");
    QTest::keyClick(sheet.editor(), Qt::Key_Return);
    QTest::keyClicks(sheet.editor(), " & more");
    QTest::keyClick(sheet.editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(model->list().note(shop.id), "Work account\n & more");
    auto* shown = noteText(*model, shop.id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(static_cast<QLabel*>(shown)->textFormat(), Qt::PlainText);
    delete shown;
    EXPECT_EQ(noteMenuItem(*model, shop.id).title, "Edit comment…");
}

TEST_F(Comments, EscapeChangesNothingAndDeleteRemoves) {
    model->list().setNote("<b>keep</b>", shop.id);
    {
        NoteSheet sheet(*model, shop.id);
        EXPECT_EQ(sheet.windowTitle(), "Edit comment");
        sheet.show();
        EXPECT_EQ(sheet.editor()->value(), "<b>keep</b>");
        QTest::keyClicks(sheet.editor(), "changed");
        QTest::keyClick(sheet.editor(), Qt::Key_Escape);
        EXPECT_EQ(model->list().note(shop.id), "<b>keep</b>");
    }
    NoteSheet sheet(*model, shop.id);
    child<QAbstractButton>(&sheet, "delete")->click();
    EXPECT_EQ(model->list().note(shop.id), "");
}

TEST_F(Comments, SavingBlankTextRemovesTheComment) {
    model->list().setNote("old", shop.id);
    NoteSheet sheet(*model, shop.id);
    sheet.editor()->setValue("  \n\t");
    child<QAbstractButton>(&sheet, "save")->click();
    EXPECT_EQ(model->list().note(shop.id), "");
}

}  // namespace
}  // namespace vorlane::testing
