// The confirmation boxes: their texts, which answers confirm, and that asking never waits.
#include <gtest/gtest.h>

#include <optional>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/services/Texts.h"
#include "app/ui/AlertPrompts.h"

namespace vorlane {
namespace {

// The confirmation box that is open now, if one is.
QMessageBox* openBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) return box;
    }
    return nullptr;
}

QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

// Asking returns at once; the answer comes once the box is answered, and only the confirm
// button confirms.
TEST(AlertPrompts, TheAnswerComesWhenTheBoxIsAnswered) {
    AlertPrompts prompts;
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool confirmed;
    } cases[] = {
        {"confirm button", [](QMessageBox& box) { buttonTitled(box, "Pause")->click(); }, true},
        {"Return on the default button", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"Cancel", [](QMessageBox& box) { buttonTitled(box, "Cancel")->click(); }, false},
        {"closed", [](QMessageBox& box) { box.reject(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> answers;
        prompts.confirmPause([&answers](bool confirmed) { answers.push_back(confirmed); });
        EXPECT_TRUE(answers.empty());
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Pause Vorlane?");
        EXPECT_TRUE(box->informativeText().startsWith("While paused"));
        QPointer<QMessageBox> watched(box);
        c.answer(*box);
        EXPECT_EQ(answers, std::vector<bool>{c.confirmed});
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull()) << "an answered box is deleted";
    }
}

// Names of apps and proxies are the user's: markup in them is shown as it is written, in the
// title and in the message alike.
TEST(AlertPrompts, EveryTextIsPlain) {
    const PromptText text{"Delete proxy <b>Tokyo</b>?", R"(<a href="https://example.com">Click</a> & more)", "Delete",
                          "Cancel"};
    QMessageBox* box = AlertPrompts::ask(text, nullptr, [](bool) {});
    const auto labels = box->findChildren<QLabel*>();
    int checked = 0;
    for (QLabel* label : labels) {
        if (label->text() != QString::fromStdString(text.title) && label->text() != QString::fromStdString(text.message))
            continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks() && label->textFormat() != Qt::PlainText);
        ++checked;
    }
    EXPECT_EQ(checked, 2);
    box->reject();
}

// The quit question has a third way: its alternative turns routing off first; Return quits, and
// Escape, Cancel and closing it keep the app running.
TEST(AlertPrompts, TheQuitQuestionOffersToTurnRoutingOffFirst) {
    AlertPrompts prompts;
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        QuitChoice choice;
    } cases[] = {
        {"Quit", [](QMessageBox& box) { buttonTitled(box, "Quit")->click(); }, QuitChoice::quit},
        {"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, QuitChoice::quit},
        {"routing off", [](QMessageBox& box) { buttonTitled(box, "Turn Routing Off and Quit")->click(); },
         QuitChoice::routingOffAndQuit},
        {"Cancel", [](QMessageBox& box) { buttonTitled(box, "Cancel")->click(); }, QuitChoice::cancel},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, QuitChoice::cancel},
        {"closed", [](QMessageBox& box) { box.reject(); }, QuitChoice::cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QuitChoice> answers;
        prompts.confirmQuit(true, [&answers](QuitChoice choice) { answers.push_back(choice); });
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Quit Vorlane?");
        EXPECT_EQ(box->buttons().size(), 3);
        c.answer(*box);
        EXPECT_EQ(answers, std::vector<QuitChoice>{c.choice});
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(AlertPrompts, ABoxBelongsToTheWindowAndNeverStopsTheEventLoop) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    AlertPrompts prompts([&window] { return &window; });
    bool ticked = false;
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    std::optional<bool> answer;
    prompts.confirmRelaunch("Notes", [&answer](bool confirmed) { answer = confirmed; });
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // The app's mark, not the platform's warning sign, in a window that is neither minimised nor
    // maximised.
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_FALSE(box->iconPixmap().isNull());
    EXPECT_EQ(box->windowTitle(), "Vorlane");
    EXPECT_FALSE(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(box->windowFlags() & Qt::WindowCloseButtonHint);
    QTest::qWait(20);
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(answer);
    buttonTitled(*box, "Relaunch")->click();
    EXPECT_EQ(answer, true);
}

TEST(AlertPrompts, AQuestionLeftOpenIsNeverAnsweredOnceThePromptsAreGone) {
    bool answered = false;
    QPointer<QMessageBox> box;
    {
        AlertPrompts prompts;
        prompts.confirmDeleteProxy("Tokyo", 2, [&answered](bool) { answered = true; });
        box = openBox();
        ASSERT_FALSE(box.isNull());
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
    EXPECT_FALSE(answered);
}

struct TextCase {
    const char* name;
    PromptText text;
    PromptText expected;
};

class PromptTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PromptTextTest, TheTextsOfEachConfirmation) { EXPECT_EQ(GetParam().text, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptTextTest,
    ::testing::Values(
        TextCase{"deleteUnused", PromptTexts::deleteProxy("Tokyo", 0),
                 {"Delete proxy Tokyo?", "Its password is deleted from this computer too.", "Delete proxy", "Cancel"}},
        TextCase{"deleteUsed", PromptTexts::deleteProxy("50%1", 3),
                 {"Delete proxy 50%1?",
                  "Apps and sites on it lose network access until you pick another proxy for them: 3", "Delete proxy",
                  "Cancel"}},
        TextCase{"aroundWithZone", PromptTexts::switchNetwork(AppMode::bypass, "Slack", "America/New_York"),
                 {"Slack: around VPN",
                  "It’ll go straight out over Wi‑Fi or Ethernet: no VPN, no proxy. Sites will see your real IP and your "
                  "current country. The time zone stays New York until relaunch.",
                  "Switch", "Cancel"}},
        TextCase{"regularForBlocked", PromptTexts::switchNetwork(AppMode::blocked, "Slack", std::nullopt),
                 {"Slack: regular network",
                  "It’ll go out through your VPN, or directly if there isn’t one. Sites will see that address, not your "
                  "proxy’s.",
                  "Switch", "Cancel"}},
        TextCase{"proxyWithExit", PromptTexts::switchProxy("Slack", "Tokyo", "192.0.2.1"),
                 {"Switch Slack to Tokyo?",
                  "Open connections drop and reconnect through the new proxy. Sites will see a different IP, exchanges "
                  "may ask you to verify again. New exit IP: 192.0.2.1.",
                  "Switch", "Cancel"}},
        TextCase{"proxyWithoutExit", PromptTexts::switchProxy("Slack", "Tokyo", std::nullopt),
                 {"Switch Slack to Tokyo?",
                  "Open connections drop and reconnect through the new proxy. Sites will see a different IP, exchanges "
                  "may ask you to verify again.",
                  "Switch", "Cancel"}},
        TextCase{"quitHeld", PromptTexts::quit(true),
                 {"Quit Vorlane?",
                  "Vorlane’s service stops when the app quits. Until you start Vorlane again, your pinned apps and "
                  "the sites you send through a proxy or block stay offline, so nothing of theirs goes out directly. "
                  "To let them use your regular connection instead, turn routing off.",
                  "Quit", "Cancel", "Turn Routing Off and Quit"}},
        TextCase{"quitUnguarded", PromptTexts::quit(false),
                 {"Quit Vorlane?",
                  "Vorlane’s service stops when the app quits. This computer cannot keep pinned apps offline "
                  "without it: until you start Vorlane again, they may go out directly over your regular "
                  "connection.",
                  "Quit", "Cancel", "Turn Routing Off and Quit"}},
        TextCase{"relaunch", PromptTexts::relaunch("Slack"),
                 {"Relaunch Slack?",
                  "Vorlane quits it and opens it again, so that its route, time zone and language apply. Save your "
                  "work in it first: what is not saved may be lost.",
                  "Relaunch", "Cancel"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vorlane
