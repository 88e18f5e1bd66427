// The confirmations on a real X display with a window manager (scripts/with-wm.sh), answered
// with the keyboard as a user does: a sheet submitted with Return closes, its confirmation opens
// over the main window, and the next key answers it. Return confirms, Escape cancels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/AlertPrompts.h"

namespace vorlane {
namespace {

void pressKey(const char* key) {
    QProcess xdotool;
    xdotool.start("xdotool", {"key", "--clearmodifiers", key});
    xdotool.waitForFinished(10000);
}

// The window that has the X server's input focus (0 when none can be read).
WId xFocus() {
    QProcess xdotool;
    xdotool.start("xdotool", {"getwindowfocus"});
    xdotool.waitForFinished(10000);
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed().toULongLong();
}

// The window functions a window asks of the window manager (its Motif hints), when it names any.
std::optional<unsigned> motifFunctions(QWidget& window) {
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window.winId()), "_MOTIF_WM_HINTS"});
    xprop.waitForFinished(10000);
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    const QStringList values = out.section('=', 1).split(',', Qt::SkipEmptyParts);
    if (values.size() < 2 || !(values[0].trimmed().toUInt(nullptr, 16) & 1u)) return std::nullopt;
    return values[1].trimmed().toUInt(nullptr, 16);
}

constexpr unsigned kMinimizeFunction = 0x08;  // MWM_FUNC_MINIMIZE
constexpr unsigned kMaximizeFunction = 0x10;  // MWM_FUNC_MAXIMIZE

QMessageBox* openBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) return box;
    }
    return nullptr;
}

TEST(PromptsOnX11, AfterASheetSubmittedWithReturnTheNextKeyAnswersTheConfirmation) {
    if (!std::getenv("VORLANE_WINDOW_MANAGER")) GTEST_SKIP() << "run through scripts/with-wm.sh";
    const struct {
        const char* key;
        bool confirmed;
    } cases[] = {{"Return", true}, {"Escape", false}};
    for (const auto& c : cases) {
        QWidget window;
        window.resize(600, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 15000));
        AlertPrompts prompts([&window] { return &window; });

        // A window-modal sheet with one field, as the site sheet is: Return in the field saves,
        // which closes the sheet and asks for confirmation.
        auto* sheet = new QDialog(&window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        auto* field = new QLineEdit(sheet);
        (new QVBoxLayout(sheet))->addWidget(field);
        std::optional<bool> answer;
        QObject::connect(field, &QLineEdit::returnPressed, sheet, [&] {
            sheet->accept();
            prompts.confirmSwitchNetwork(AppMode::direct, "example.com", std::nullopt,
                                         [&answer](bool confirmed) { answer = confirmed; });
        });
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, 15000)) << c.key;
        field->setFocus();
        field->setText("example.com");
        // The key goes where the X server's input focus is: wait until that is the sheet, which
        // a loaded machine may take a while to settle.
        ASSERT_TRUE(QTest::qWaitFor([sheet] { return xFocus() == sheet->winId(); }, 15000)) << c.key;

        pressKey("Return");
        ASSERT_TRUE(QTest::qWaitFor([] { return openBox() != nullptr; }, 15000)) << c.key;
        QMessageBox* box = openBox();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box, 15000)) << c.key;
        EXPECT_TRUE(QTest::qWaitFor([box] { return QApplication::focusWidget() == box->defaultButton(); }, 2000))
            << c.key;
        // A confirmation is no window to minimise or maximise.
        const auto functions = motifFunctions(*box);
        ASSERT_TRUE(functions) << c.key;
        EXPECT_FALSE(*functions & kMaximizeFunction) << c.key;
        EXPECT_FALSE(*functions & kMinimizeFunction) << c.key;
        pressKey(c.key);
        EXPECT_TRUE(QTest::qWaitFor([&answer] { return answer.has_value(); }, 15000)) << c.key;
        EXPECT_EQ(answer, c.confirmed) << c.key;
    }
}

}  // namespace
}  // namespace vorlane
