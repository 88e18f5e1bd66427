// A new look lands in place: every page of the main window, every sheet, the confirmations and
// the tray's panel, built in one appearance and switched to the other, look exactly as the same
// view built afresh in the other (a colour kept from the first appearance shows as a difference).
// And the desktop turning dark under an open sheet, announced by a stand-in settings portal on a
// private bus, keeps that sheet open with what was typed in it and where the keyboard was.
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "app/model/Theme.h"
#include "app/services/BuildInfo.h"
#include "app/ui/AlertPrompts.h"
#include "app/ui/HubWindow.h"
#include "app/ui/buying/PurchaseSheet.h"
#include "app/ui/detail/Comments.h"
#include "app/ui/detail/SiteSheet.h"
#include "app/ui/feedback/FeedbackSheet.h"
#include "app/ui/hub/AppPicker.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/protection/MenuBarPanel.h"
#include "app/ui/proxies/ProxySheets.h"
#include "app/ui/settings/AppTheme.h"
#include "app/ui/setup/AddSiteSheet.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/StandInPortal.h"
#include "app/ui/uninstall/UninstallSheet.h"
#include "app/ui/whatsnew/WhatsNewSheet.h"
#include "testkit/PrivateBus.h"

namespace vorlane::testing {
namespace {

const QSize kWindow(1200, 720);

class ThemeSwitchTest : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        EngineStatus status;
        status.proxies = {ProxyHealth(berlin.id, ProxyCheck::ok, "203.0.113.7", 84),
                          ProxyHealth(tokyo.id, ProxyCheck::failed)};
        model->status.set(status);
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        model->setupDismissed.set(true);
        model->running.set({{browser.id, RunningApp{}}});
        model->list().select(browser.id);
        model->selectedProxy.set(berlin.id);
        settle();
    }
    void TearDown() override {
        Appearance::setDark(false);
        PaneFixture::TearDown();
    }

    // The picture of what `make` builds, shown at `size` (its own size when empty).
    QImage picture(QWidget& view, QSize size) {
        if (size.isValid()) view.resize(size);
        view.show();
        settle();
        QApplication::processEvents();
        return view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    // How many pixels differ between the view switched to `dark` in place and one built in it.
    struct Difference {
        int pixels = 0;
        QRect where;
    };
    Difference switched(const std::function<QWidget*()>& make, QSize size, bool dark) {
        Appearance::setDark(!dark);
        std::unique_ptr<QWidget> kept(make());
        picture(*kept, size);
        Appearance::setDark(dark);
        const QImage inPlace = picture(*kept, size);
        kept.reset();
        std::unique_ptr<QWidget> fresh(make());
        const QImage built = picture(*fresh, size.isValid() ? size : inPlace.size() / inPlace.devicePixelRatio());
        Difference difference;
        // Both pictures, for a person to look at where they differ.
        if (const char* pictures = std::getenv("VORLANE_THEME_PICTURES")) {
            static int shown = 0;
            ++shown;
            inPlace.save(QString("%1/%2-in-place.png").arg(pictures).arg(shown));
            built.save(QString("%1/%2-built.png").arg(pictures).arg(shown));
        }
        if (inPlace.size() != built.size()) return {-1, {}};
        for (int y = 0; y < built.height(); ++y) {
            for (int x = 0; x < built.width(); ++x) {
                if (inPlace.pixel(x, y) == built.pixel(x, y)) continue;
                ++difference.pixels;
                difference.where |= QRect(x, y, 1, 1);
            }
        }
        return difference;
    }
};

TEST_F(ThemeSwitchTest, EveryViewTakesTheNewLookInPlace) {
    // The window on a page, after `state` has set the model up for it.
    const auto page = [this](HubSection section, std::function<void()> state = {}) {
        return [this, section, state]() -> QWidget* {
            model->section.set(section);
            if (state) state();
            settle();
            return new HubView(*model, HubPages::standard(), {});
        };
    };
    const struct {
        const char* name;
        std::function<QWidget*()> make;
        QSize size;
    } views[] = {
        {"overview, an app", page(HubSection::overview), kWindow},
        {"overview, a site", page(HubSection::overview, [this] { model->list().select(chat.id); }), kWindow},
        {"overview, a group", page(HubSection::overview, [this] { model->list().select(banks.id); }), kWindow},
        {"overview, three chosen",
         page(HubSection::overview,
              [this] {
                  model->list().select(mail.id);
                  model->list().select(shop.id, {.shift = true});
              }),
         kWindow},
        {"protection", page(HubSection::protection), kWindow},
        {"proxies", page(HubSection::proxies), kWindow},
        {"proxies, buying", page(HubSection::proxies, [this] { model->buyingProxy.set(true); }), kWindow},
        {"journal", page(HubSection::journal), kWindow},
        {"setup, goals", page(HubSection::setup, [this] { model->setupStage.set(SetupStage::goals); }), kWindow},
        {"setup, apps", page(HubSection::setup, [this] { model->setupStage.set(SetupStage::apps); }), kWindow},
        {"setup, proxy", page(HubSection::setup, [this] { model->setupStage.set(SetupStage::proxy); }), kWindow},
        {"setup, done", page(HubSection::setup, [this] { model->setupStage.set(SetupStage::done); }), kWindow},
        {"settings", page(HubSection::settings), kWindow},
        {"about", page(HubSection::about), kWindow},
        {"comment", [this] { return new NoteSheet(*model, browser.id); }, {}},
        {"sites", [this] { return new SiteSheet(*model, banks); }, {}},
        {"add a site", [] { return new AddSiteSheet([](const std::string&) { return std::nullopt; }); }, {}},
        {"apps", [this] { return new AppPicker(*model, [](const std::vector<std::string>&) {}); }, {}},
        {"add a proxy", [this] { return new AddProxySheet(*model); }, {}},
        {"edit a proxy", [this] { return new EditProxySheet(*model, berlin); }, {}},
        {"uninstall", [this] { return new UninstallSheet(*model); }, {}},
        {"what's new", [this] { return new WhatsNewSheet(harness.http, WebService(), harness.urls, 1); }, {}},
        {"feedback",
         [this] {
             auto* form = new FeedbackForm(
                 FeedbackSender(harness.http, WebService(), BuildInfo{"com.vorlane.app", "1.0", 1, ""}, "Linux"), "en_US");
             return new FeedbackSheet(form, harness.urls);
         },
         {}},
        {"purchase", [this] { return new PurchaseSheet(*model, QUrl("https://seller.example/"), WebPageFactory{}); },
         QSize(PurchaseSheet::kIdealWidth, PurchaseSheet::kIdealHeight)},
        {"confirmation",
         [] {
             return AlertPrompts::ask({"Pause Vorlane?", "While paused, your apps skip their proxies.", "Pause", "Cancel"},
                                      nullptr, [](bool) {});
         },
         {}},
        {"tray panel",
         [this] {
             auto* panel = new MenuBarPanel(*model, PanelActions{});
             panel->setWindowFlags(Qt::Widget);
             panel->refresh();
             return panel;
         },
         {}},
    };
    for (const auto& view : views) {
        for (const bool dark : {true, false}) {
            SCOPED_TRACE(std::string(view.name) + (dark ? ": light to dark" : ": dark to light"));
            const Difference difference = switched(view.make, view.size, dark);
            EXPECT_EQ(difference.pixels, 0) << "around " << difference.where.x() << "," << difference.where.y() << " "
                                            << difference.where.width() << "x" << difference.where.height();
        }
    }
}

// The desktop turns dark while a sheet is open in the main window with text typed into it: the
// sheet stays, the same one, with its text and its keyboard focus, in the dark look.
TEST_F(ThemeSwitchTest, TheDesktopTurningDarkKeepsAnOpenSheetAndItsText) {
    testkit::PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    StandInPortal portal(bus.address(), 2);
    ASSERT_TRUE(portal.ready());
    storeTheme(harness.settings, Theme::system);
    DesktopColorScheme desktop(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "sheet-theme"));
    AppTheme theme(harness.settings, &desktop);
    theme.apply();
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.prefersDark() == false; }, 5000));
    ASSERT_FALSE(Appearance::isDark());

    HubWindow hub;
    hub.setModel(model.get());
    hub.setWorkArea(QRect(0, 28, 1920, 1052));
    model->section.set(HubSection::overview);
    hub.showHub();
    settle();
    model->showSitePicker.set(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.view()->sheet() != nullptr; }, 5000));
    QDialog* sheet = hub.view()->sheet();
    const HubView* view = hub.view();
    QApplication::setActiveWindow(sheet);
    auto* field = sheet->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, "typed.example");
    const QColor lightBackground = sheet->palette().color(QPalette::Window);

    portal.announce(1);
    ASSERT_TRUE(QTest::qWaitFor([] { return Appearance::isDark(); }, 5000));
    settle();
    QApplication::processEvents();
    EXPECT_EQ(hub.view(), view) << "the window's content was built again";
    ASSERT_EQ(hub.view()->sheet(), sheet) << "the sheet went";
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(field->text(), "typed.example");
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(sheet->palette().color(QPalette::Window), Palette::windowBackground().resolve(true));
    EXPECT_NE(sheet->palette().color(QPalette::Window), lightBackground);
    EXPECT_TRUE(model->showSitePicker());
    QDBusConnection::disconnectFromBus("sheet-theme");
}

}  // namespace
}  // namespace vorlane::testing
