// Pictures of the update views: the update banner, the held-apps banner before and after its
// 20 s, the updates card in each state, the updater's window at each step, and the tray's panel
// with both banners.
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/updates/Updates.h"
#include "app/testing/TestSigningKey.h"
#include "app/ui/protection/MenuBarPanel.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"
#include "app/ui/updates/HeldBanner.h"
#include "app/ui/updates/UpdateBanner.h"
#include "app/ui/updates/UpdateDialog.h"
#include "app/ui/updates/UpdatesCard.h"

namespace vorlane::testing {
namespace {

class QuietDriver final : public UpdateUserDriver {
public:
    bool appHasImmediateFocus() const override { return false; }
    void activateApp() override {}
    void showUpdateFound(const UpdateOffer&, std::function<void(Answer)>) override {}
    void showUpToDate() override {}
    void showCheckFailed() override {}
    void showInstalling(const UpdateOffer&) override {}
    void showInstallDone(const UpdateOffer&, const std::optional<std::string>&) override {}
};

class NoInstaller final : public UpdateInstaller {
public:
    std::string packageType() const override { return "application/gzip"; }
    void install(std::string, std::string, Done done) override { done(std::nullopt); }
};

class UpdateScreens : public PaneFixture {
protected:
    void start(Updates& updates, const std::string& key) {
        updates.start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, key}, {}, harness.http, harness.settings,
                                    harness.clock, harness.scheduler, [] { return std::make_unique<NoInstaller>(); },
                                    std::make_unique<QuietDriver>()});
    }
    void hold() {
        RunningApp process;
        process.pid = 10;
        process.uid = harness.workspace.ownUid();
        process.executable = "/opt/browser/bin/browser";
        process.state = 'S';
        harness.workspace.apps = {process};
        model->engine().heldApps().holdPinnedApps();
    }

    TestSigningKey signer;
};

TEST_F(UpdateScreens, Banners) {
    Updates updates;
    updates.setAvailable("1.5 (61)", "1.5");
    hold();
    EXPECT_TRUE(gallery::shoot("update-banners", [&] {
        auto* waiting = new HeldBanner(*model);
        auto* resumable = new HeldBanner(*model);
        harness.clock.advance(21);
        resumable->evaluate();
        harness.clock.advance(-21);
        return gallery::column({{"UpdateBanner", new UpdateBanner(updates)},
                                {"HeldBanner, just held", waiting},
                                {"HeldBanner, after 20 s", resumable}});
    }, 560));
}

TEST_F(UpdateScreens, Card) {
    Updates none;
    start(none, "");
    Updates fresh;
    start(fresh, signer.publicBase64());
    Updates checked;
    start(checked, signer.publicBase64());
    checked.checkNow();
    harness.http.gets.back().second(Outcome<HttpResponse>::success(HttpResponse{500, ""}));
    harness.clock.advance(2 * 3600);
    checked.setAvailable("1.5 (61)", "1.5");
    EXPECT_TRUE(gallery::shoot("updates-card", [&] {
        // As wide as the settings page lays it out.
        auto card = [this](Updates& updates) {
            auto* made = new UpdatesCard(updates, harness.clock);
            made->setFixedWidth(600);
            return made;
        };
        return gallery::column({{"Not a self-updating build", card(none)},
                                {"Not checked yet", card(fresh)},
                                {"Checked 2 hours ago, an update waiting", card(checked)}});
    }, 640));
}

TEST_F(UpdateScreens, Dialog) {
    const UpdateOffer offer{61, "61", "1.5", UpdateEnclosure{"https://vorlane.app/v.tar.gz", 4, "application/gzip", "x"}};
    const std::vector<std::pair<std::string, std::function<void(DialogUpdateDriver&)>>> steps = {
        {"update-dialog-offer", [&](DialogUpdateDriver& d) { d.showUpdateFound(offer, [](auto) {}); }},
        {"update-dialog-installing", [&](DialogUpdateDriver& d) { d.showInstalling(offer); }},
        {"update-dialog-installed", [&](DialogUpdateDriver& d) { d.showInstallDone(offer, std::nullopt); }},
        {"update-dialog-refused", [&](DialogUpdateDriver& d) {
             d.showInstallDone(offer, std::string("The update is damaged and was not installed"));
         }},
        {"update-dialog-up-to-date", [](DialogUpdateDriver& d) { d.showUpToDate(); }},
    };
    for (const auto& entry : steps) {
        const auto& step = entry.second;
        const auto& name = entry.first;
        std::vector<std::unique_ptr<DialogUpdateDriver>> drivers;
        auto make = [&]() -> QWidget* {
            drivers.push_back(std::make_unique<DialogUpdateDriver>("1.4", nullptr, nullptr));
            step(*drivers.back());
            UpdateDialog* dialog = drivers.back()->dialog();
            dialog->hide();
            dialog->setWindowFlags(Qt::Widget);
            return dialog;
        };
        QSize size;
        {
            std::unique_ptr<QWidget> measured(make());
            size = measured->sizeHint().expandedTo(QSize(420, 0));
        }
        EXPECT_TRUE(gallery::shootWhole(name, make, size));
    }
}

TEST_F(UpdateScreens, PanelWithBanners) {
    model->updates().setAvailable("1.5 (61)", "1.5");
    hold();
    settle();
    int height = 0;
    {
        MenuBarPanel measured(*model, PanelActions{});
        measured.setWindowFlags(Qt::Widget);
        measured.refresh();
        height = measured.sizeHint().height();
    }
    const bool shot = gallery::shootWhole("tray-panel-update-waiting", [this] {
        auto* panel = new MenuBarPanel(*model, PanelActions{});
        panel->setWindowFlags(Qt::Widget);
        panel->refresh();
        return panel;
    }, QSize(MenuBarPanel::kWidth, height));
    EXPECT_TRUE(shot);
    model->updates().setAvailable(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace vorlane::testing
