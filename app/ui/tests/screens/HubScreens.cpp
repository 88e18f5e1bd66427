// Pictures of the whole main window (1200 x 720) on the test profile: empty, with the app pane,
// three selected, the keyboard's place off the selection, a search that finds nothing, the
// sidebar collapsed, a notice, the drop target, apps held for an update (also in German), the
// service diverting nothing, a proxy down, and nothing pinned yet.
#include <QApplication>
#include <QDragEnterEvent>
#include <QLocale>
#include <QMimeData>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/hub/OverviewList.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"

namespace vorlane::testing {
namespace {

const QSize kWindow(1200, 720);

class HubScreens : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        EngineStatus status;
        status.proxies = {ProxyHealth(berlin.id, ProxyCheck::ok, "203.0.113.7", 84),
                          ProxyHealth(tokyo.id, ProxyCheck::ok, "198.51.100.20", 1460)};
        model->status.set(status);
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        model->setupDismissed.set(true);
        model->section.set(HubSection::overview);
        model->running.set({{browser.id, RunningApp{}}});
        settle();
    }
    HubView* window() {
        auto* view = new HubView(*model, HubPages::standard(), {});
        return view;
    }
    bool shoot(const std::string& name, const std::function<void(HubView*)>& after = {}) {
        return gallery::shootWhole(name, [this, after] {
            HubView* view = window();
            if (after) {
                view->resize(kWindow);
                after(view);
            }
            return view;
        }, kWindow);
    }
};

TEST_F(HubScreens, Empty) {
    model->profile.set(RoutingProfile{});
    model->availability.set(EngineAvailability(EngineAvailability::Kind::needsApproval));
    settle();
    EXPECT_TRUE(shoot("window-empty"));
}

TEST_F(HubScreens, NotRoutingAndAProxyDown) {
    model->list().select(browser.id);
    auto status = *model->status();
    status.diverting = false;
    model->status.set(status);
    settle();
    EXPECT_TRUE(shoot("window-not-routing"));
    status.diverting = true;
    status.proxies[0] = ProxyHealth(berlin.id, ProxyCheck::failed, {}, {}, "connection refused");
    model->status.set(status);
    settle();
    EXPECT_TRUE(shoot("window-proxy-down"));
}

TEST_F(HubScreens, NothingPinnedYet) {
    model->profile.set(RoutingProfile{});
    model->section.set(HubSection::protection);
    settle();
    EXPECT_TRUE(shoot("window-nothing-pinned-yet"));
}

TEST_F(HubScreens, FullWithTheAppPane) {
    model->list().select(browser.id);
    settle();
    EXPECT_TRUE(shoot("window-app-pane"));
}

TEST_F(HubScreens, ThreeSelected) {
    model->list().select(mail.id);
    model->list().select(shop.id, {.shift = true});
    settle();
    EXPECT_TRUE(shoot("window-three-selected"));
}

TEST_F(HubScreens, KeyboardPlaceOffTheSelection) {
    model->list().select(mail.id);
    settle();
    EXPECT_TRUE(shoot("window-keyboard-place", [](HubView* view) {
        view->show();
        QApplication::setActiveWindow(view);
        auto* list = view->findChild<OverviewList*>();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
    }));
}

TEST_F(HubScreens, NothingFound) {
    model->listQuery.set("nothing like this");
    settle();
    EXPECT_TRUE(shoot("window-nothing-found"));
}

TEST_F(HubScreens, CollapsedSidebarAndPausedEngine) {
    harness.settings.setValue(Sidebar::kCollapsedKey, true);
    model->availability.set(EngineAvailability(EngineAvailability::Kind::paused));
    settle();
    EXPECT_TRUE(shoot("window-collapsed-paused"));
}

TEST_F(HubScreens, AppsHeldForAnUpdate) {
    model->heldForUpdate.set({10});
    settle();
    EXPECT_TRUE(shoot("window-held"));
    gallery::useLanguage("de", QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(shoot("window-held-de"));
    harness.settings.setValue(Sidebar::kCollapsedKey, true);
    EXPECT_TRUE(shoot("window-held-collapsed-de"));
    gallery::useEnglish();
}

TEST_F(HubScreens, NoticeAndDropTarget) {
    model->showNotice("Mail is already in the list");
    settle();
    EXPECT_TRUE(shoot("window-notice"));
    EXPECT_TRUE(shoot("window-drop", [](HubView* view) {
        auto* data = new QMimeData;
        data->setParent(view);
        data->setUrls({QUrl::fromLocalFile("/usr/bin/env")});
        QDragEnterEvent enter(view->rect().center(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
    }));
}

}  // namespace
}  // namespace vorlane::testing
