// The guided uninstall sheet: which steps are done for a profile, the confirmations of the first
// two steps, the removal of the service with its answers, and a removal that outlives the sheet.
#include <QMessageBox>
#include <QPushButton>

#include "app/ui/HubWindow.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/uninstall/UninstallSheet.h"
#include "app/ui/uninstall/UninstallStepRow.h"

namespace vorlane::testing {
namespace {

using State = UninstallStepRow::State;
using Step = UninstallSheet::Step;

class UninstallSheetTest : public PaneFixture {
protected:
    void TearDown() override {
        sheet.reset();
        PaneFixture::TearDown();
    }
    UninstallSheet& open() {
        sheet = std::make_unique<UninstallSheet>(*model);
        sheet->show();
        settle();
        return *sheet;
    }
    UninstallStepRow* row(const char* name) const { return child<UninstallStepRow>(sheet.get(), name); }
    std::vector<State> states() const { return {row("rules")->state(), row("proxies")->state(), row("extension")->state()}; }
    std::optional<std::string> noticeText() const {
        auto* notice = child<Notice>(sheet.get(), "notice");
        if (!notice) return std::nullopt;
        // The text after the notice's symbol.
        std::string text;
        for (auto* label : notice->findChildren<QLabel*>()) {
            if (label->text().size() > 1) text = label->text().toStdString();
        }
        return text;
    }
    // Answers the open confirmation: its destructive button, or cancel.
    void answer(bool confirm) {
        QMessageBox* box = sheet->confirmation();
        ASSERT_NE(box, nullptr);
        if (!confirm) {
            box->reject();
        } else {
            for (auto* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::AcceptRole) button->click();
            }
        }
        settle();
    }

    std::unique_ptr<UninstallSheet> sheet;
};

TEST_F(UninstallSheetTest, StepsAreDoneByTheProfileAndLoseTheirButton) {
    struct Case {
        const char* name;
        std::function<void(RoutingProfile&)> edit;
        std::vector<State> states;
    };
    const Case cases[] = {
        {"full profile", [](RoutingProfile&) {}, {State::waiting, State::waiting, State::waiting}},
        {"proxies but no rules",
         [](RoutingProfile& p) {
             p.routes.clear();
             p.sites.clear();
         },
         {State::done, State::waiting, State::waiting}},
        // Site groups are not looked at: a profile with only sites still has rules.
        {"only sites", [](RoutingProfile& p) { p.routes.clear(); }, {State::waiting, State::waiting, State::waiting}},
        {"empty", [](RoutingProfile& p) { p = RoutingProfile{}; }, {State::done, State::done, State::waiting}},
    };
    const RoutingProfile full = model->profile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingProfile edited = full;
        c.edit(edited);
        model->profile.set(edited);
        open();
        EXPECT_EQ(states(), c.states);
        for (const char* name : {"rules", "proxies", "extension"}) {
            const bool done = row(name)->state() == State::done;
            EXPECT_EQ(row(name)->removeButton()->isVisible(), !done) << name;
            EXPECT_EQ(child<QWidget>(row(name), "checkmark")->isVisible(), done) << name;
        }
    }
}

TEST_F(UninstallSheetTest, ConfirmationsRemoveOnlyWhenConfirmed) {
    open();
    // Cancelled: nothing changes, and the dialog opens again.
    for (int time = 0; time < 2; ++time) {
        row("rules")->removeButton()->click();
        EXPECT_EQ(sheet->confirm(), Step::rules);
        EXPECT_EQ(sheet->confirmation()->text().toStdString(), "Remove all apps and sites from Vorlane?");
        answer(false);
        EXPECT_FALSE(sheet->confirm());
        EXPECT_EQ(model->profile().routes.size(), 2u);
    }
    // Proxies before rules: allowed, and the rules lose their proxy.
    row("proxies")->removeButton()->click();
    EXPECT_EQ(sheet->confirm(), Step::proxies);
    answer(true);
    EXPECT_TRUE(model->profile().proxies.empty());
    EXPECT_FALSE(model->profile().routes.empty());
    EXPECT_EQ(states(), (std::vector<State>{State::waiting, State::done, State::waiting}));

    row("rules")->removeButton()->click();
    answer(true);
    EXPECT_TRUE(model->profile().routes.empty());
    EXPECT_TRUE(model->profile().sites.empty());
    EXPECT_EQ(states(), (std::vector<State>{State::done, State::done, State::waiting}));
    EXPECT_EQ(harness.engine->uninstalls, 0);
}

// Step 3 through each answer of the model: the spinner while it runs, then the failure as a
// warning with the button back, cleared as soon as it is tried again; success ends the app.
TEST_F(UninstallSheetTest, RemovingTheServiceShowsItsAnswerAndARetryClearsIt) {
    harness.engine->holdUninstall = true;
    harness.engine->uninstallError = "Not authorized";
    ProxyCredentialStore(harness.secrets).save("berlin-password", berlin);
    open();
    row("extension")->removeButton()->click();
    EXPECT_TRUE(sheet->removing());
    EXPECT_EQ(row("extension")->state(), State::running);
    // Steps 1 and 2 stay usable meanwhile.
    EXPECT_TRUE(row("rules")->removeButton()->isVisible());
    harness.engine->finishUninstall();
    settle();
    EXPECT_FALSE(sheet->removing());
    EXPECT_EQ(row("extension")->state(), State::waiting);
    EXPECT_EQ(noticeText(), "Couldn't remove the Vorlane service: Not authorized");
    EXPECT_EQ(harness.quits, 0);
    EXPECT_EQ(harness.secrets.items.size(), 1u);

    harness.engine->uninstallError.reset();
    row("extension")->removeButton()->click();
    EXPECT_FALSE(sheet->error());
    EXPECT_FALSE(noticeText());
    EXPECT_EQ(harness.engine->uninstalls, 2);
    harness.engine->finishUninstall();
    settle();
    EXPECT_EQ(harness.quits, 1);
    // Every password of the store went before the app ended.
    EXPECT_TRUE(harness.secrets.items.empty());
}

// The removal goes on when the sheet is closed (and destroyed) before it answers: the app still
// ends, and the answer does not reach the sheet that is gone.
TEST_F(UninstallSheetTest, ClosingWhileTheServiceIsRemovedLetsTheRemovalFinish) {
    harness.engine->holdUninstall = true;
    open();
    row("extension")->removeButton()->click();
    sheet->reject();
    sheet.reset();
    settle();
    harness.engine->finishUninstall();
    settle();
    EXPECT_EQ(harness.quits, 1);
}

class DemoUninstallSheetTest : public UninstallSheetTest {
protected:
    DemoUninstallSheetTest() { harness.environment.variables["VORLANE_DEMO"] = "1"; }
};

TEST_F(DemoUninstallSheetTest, TheDemoRemovesNothing) {
    open();
    row("extension")->removeButton()->click();
    settle();
    EXPECT_EQ(noticeText(), "This is the preview: nothing to remove.");
    EXPECT_FALSE(sheet->removing());
    EXPECT_EQ(harness.quits, 0);
}

// The main window presents the sheet while the model asks for it, clears the request when it
// closes, and a sheet opened again starts afresh.
TEST_F(UninstallSheetTest, TheMainWindowPresentsItFromTheModel) {
    HubWindow hub;
    hub.setModel(model.get());
    hub.showHub();
    settle();
    harness.engine->uninstallError = "Not authorized";
    for (int time = 0; time < 2; ++time) {
        model->showUninstall.set(true);
        settle();
        auto* shown = qobject_cast<UninstallSheet*>(hub.view()->sheet());
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(shown->error());
        EXPECT_FALSE(shown->confirm());
        EXPECT_FALSE(shown->removing());
        shown->removeExtension();
        EXPECT_TRUE(shown->error());
        shown->reject();
        settle();
        EXPECT_FALSE(model->showUninstall());
        EXPECT_EQ(hub.view()->sheet(), nullptr);
    }
}

}  // namespace
}  // namespace vorlane::testing
