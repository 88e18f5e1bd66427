// The confirmation boxes: their texts, and which answers confirm.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/services/Texts.h"
#include "app/ui/AlertPrompts.h"

namespace vorlane {
namespace {

// Runs `answer` on the box once it is up.
void whenShown(std::function<void(QMessageBox&)> answer) {
    QTimer::singleShot(0, [answer = std::move(answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        answer(*box);
    });
}

QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

TEST(AlertPrompts, OnlyTheConfirmButtonConfirms) {
    AlertPrompts prompts;
    QString title, message;
    whenShown([&](QMessageBox& box) {
        title = box.text();
        message = box.informativeText();
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        buttonTitled(box, "Pause")->click();
    });
    EXPECT_TRUE(prompts.confirmPause());
    EXPECT_EQ(title, "Pause Vorlane?");
    EXPECT_TRUE(message.startsWith("While paused"));

    whenShown([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_FALSE(prompts.confirmPause());

    whenShown([](QMessageBox& box) { buttonTitled(box, "Cancel")->click(); });
    EXPECT_FALSE(prompts.confirmQuitAndRemove("App"));

    whenShown([](QMessageBox& box) { box.reject(); });
    EXPECT_FALSE(prompts.confirmDeleteProxy("P", 0));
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
                 {"Delete proxy Tokyo?", "Its password is deleted from this Mac too.", "Delete proxy", "Cancel"}},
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
        TextCase{"relaunch", PromptTexts::relaunch("Slack"),
                 {"Relaunch Slack?",
                  "Vorlane quits it and opens it again, so that its route, time zone and language apply. Save your "
                  "work in it first: what is not saved may be lost.",
                  "Relaunch", "Cancel"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vorlane
