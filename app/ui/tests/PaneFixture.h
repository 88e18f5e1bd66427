#pragma once
// A model over fakes with a small profile for the widget tests: two proxies, two apps, sites on
// their own (one in proxy mode, one direct, one zone), a group of sites and a group of zones.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include "app/testing/ModelHarness.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/PopupMenu.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {

class PaneFixture : public ::testing::Test {
public:
    PaneFixture() { harness.environment.supportFolder = folder.path(); }

    void SetUp() override {
        Fonts::install();
        Appearance::setAnimationsEnabled(false);
        model = harness.make();
        berlin = ProxyProfile{Uuid::random(), "Berlin", "de.example.net", 1080, "", ProxyKind::socks5};
        tokyo = ProxyProfile{Uuid::random(), "Tokyo", "jp.example.net", 1080, "", ProxyKind::socks5};
        browser = AppRoute::make(Uuid::random(), ApplicationRule{"/opt/browser", "Browser", "browser", {"browser"}},
                                 AppMode::proxy, berlin.id);
        mail = AppRoute::make(Uuid::random(), ApplicationRule{"/opt/mail", "Mail", "mail", {"mail"}}, AppMode::direct);
        chat = SiteRule{Uuid::random(), "chat.example.com", AppMode::proxy, berlin.id, std::nullopt};
        shop = SiteRule{Uuid::random(), "shop.example.org", AppMode::direct, std::nullopt, std::nullopt};
        zone = SiteRule{Uuid::random(), "de", AppMode::bypass, std::nullopt, std::nullopt};
        banks = SiteGroup{Uuid::random(), "Banks", SiteGroup::Kind::sites, AppMode::proxy, tokyo.id};
        europe = SiteGroup{Uuid::random(), "Europe", SiteGroup::Kind::zones, AppMode::direct, std::nullopt};
        RoutingProfile p;
        p.proxies = {berlin, tokyo};
        p.routes = {browser, mail};
        p.sites = {chat, shop, zone,
                   SiteRule{Uuid::random(), "bank.example", AppMode::proxy, tokyo.id, banks.id},
                   SiteRule{Uuid::random(), "pay.example", AppMode::proxy, tokyo.id, banks.id},
                   SiteRule{Uuid::random(), "fr", AppMode::direct, std::nullopt, europe.id},
                   SiteRule{Uuid::random(), "es", AppMode::direct, std::nullopt, europe.id},
                   SiteRule{Uuid::random(), "it", AppMode::direct, std::nullopt, europe.id}};
        p.groups = {banks, europe};
        model->profile.set(p);
        settle();
    }
    void TearDown() override { PopupMenu::setPresenter({}); }

    // Runs pending work and the debounced push.
    void settle() {
        harness.scheduler.advance(1.0);
        QApplication::processEvents();
    }

    template <class T = QWidget>
    static T* child(QWidget* root, const char* name) {
        return root->findChild<T*>(QString::fromLatin1(name));
    }
    // The texts of the labels under a widget, in creation order.
    static std::vector<std::string> labels(QWidget* root) {
        std::vector<std::string> out;
        for (auto* label : root->findChildren<QLabel*>()) out.push_back(label->text().toStdString());
        return out;
    }
    static bool hasLabel(QWidget* root, const std::string& text) {
        for (const auto& label : labels(root)) {
            if (label == text) return true;
        }
        return false;
    }
    // Opens a menu button and chooses the entry with this title (as the menu shows it).
    static bool choose(QAbstractButton* button, const std::string& title) {
        bool found = false;
        PopupMenu::setPresenter([&](QMenu& menu) {
            for (auto* action : menu.actions()) {
                if (action->text().toStdString() == title) {
                    action->trigger();
                    found = true;
                }
            }
        });
        button->click();
        PopupMenu::setPresenter({});
        return found;
    }

    testkit::TemporaryFolder folder;
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    ProxyProfile berlin, tokyo;
    AppRoute browser, mail;
    SiteRule chat, shop, zone;
    SiteGroup banks, europe;
};

}  // namespace vorlane::testing
