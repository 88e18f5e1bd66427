// Every sheet and confirmation of the app is a sheet's window: a title of its own and a close
// button, nothing to maximise or minimise, and window-modal over the window it belongs to (the
// update window stands alone).
#include <functional>
#include <memory>

#include <QDialog>

#include "app/services/BuildInfo.h"
#include "app/ui/AlertPrompts.h"
#include "app/ui/buying/PurchaseSheet.h"
#include "app/ui/detail/Comments.h"
#include "app/ui/detail/SiteSheet.h"
#include "app/ui/feedback/FeedbackSheet.h"
#include "app/ui/hub/AppPicker.h"
#include "app/ui/proxies/ProxySheets.h"
#include "app/ui/setup/AddSiteSheet.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/uninstall/UninstallSheet.h"
#include "app/ui/updates/UpdateDialog.h"
#include "app/ui/whatsnew/WhatsNewSheet.h"

namespace vorlane::testing {
namespace {

class SheetWindows : public PaneFixture {};

TEST_F(SheetWindows, NoneCanBeMaximisedAndEachHoldsItsWindow) {
    const struct {
        const char* name;
        std::function<QDialog*(QWidget*)> make;
        bool modal;
        bool ownTitle = true;  // else the app's name, as a confirmation of the app's
    } sheets[] = {
        {"comment", [&](QWidget* over) { return new NoteSheet(*model, browser.id, over); }, true},
        {"sites", [&](QWidget* over) { return new SiteSheet(*model, std::nullopt, over); }, true},
        {"add a site", [](QWidget* over) { return new AddSiteSheet([](const std::string&) { return std::nullopt; }, over); },
         true},
        {"apps", [&](QWidget* over) { return new AppPicker(*model, [](const std::vector<std::string>&) {}, over); }, true},
        {"add a proxy", [&](QWidget* over) { return new AddProxySheet(*model, over); }, true},
        {"edit a proxy", [&](QWidget* over) { return new EditProxySheet(*model, berlin, over); }, true},
        {"uninstall", [&](QWidget* over) { return new UninstallSheet(*model, over); }, true},
        {"what's new",
         [&](QWidget* over) { return new WhatsNewSheet(harness.http, WebService(), harness.urls, 1, over); }, true},
        {"feedback",
         [&](QWidget* over) {
             auto* form = new FeedbackForm(
                 FeedbackSender(harness.http, WebService(), BuildInfo{"com.vorlane.app", "1.0", 1, ""}, "Linux"), "en_US");
             return new FeedbackSheet(form, harness.urls, over);
         },
         true},
        {"purchase",
         [&](QWidget* over) { return new PurchaseSheet(*model, QUrl("https://seller.example/"), WebPageFactory{}, over); },
         true},
        {"update", [](QWidget*) { return new UpdateDialog; }, false},
        // The confirmations (the removal prompt of the overview list is one of them).
        {"confirmation",
         [](QWidget* over) {
             return AlertPrompts::ask({"Pause Vorlane?", "While paused, your apps skip their proxies.", "Pause", "Cancel"},
                                      over, [](bool) {});
         },
         true, false},
    };
    QWidget window;
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        std::unique_ptr<QDialog> made(sheet.make(&window));
        const Qt::WindowFlags flags = made->windowFlags();
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_EQ(made->windowModality(), sheet.modal ? Qt::WindowModal : Qt::NonModal);
        // A title of its own: the window list and the task bar name what the window is for.
        EXPECT_FALSE(made->windowTitle().isEmpty());
        EXPECT_EQ(made->windowTitle() == "Vorlane", !sheet.ownTitle);
    }
}

}  // namespace
}  // namespace vorlane::testing
