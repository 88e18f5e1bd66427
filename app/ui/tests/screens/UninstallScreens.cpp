// Pictures of the guided uninstall sheet in the English texts the app shows: every step still
// to do, the rules done, the service being removed, a failure, and everything but the service
// done.

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"
#include "app/ui/uninstall/UninstallSheet.h"

namespace vorlane::testing {
namespace {

class UninstallScreens : public PaneFixture {
public:
    // The sheet as a widget of the page, after `act` on it.
    bool shoot(const std::string& name, const std::function<void(UninstallSheet&)>& act = {}) {
        return gallery::shoot(name, [this, act] {
            auto* sheet = new UninstallSheet(*model);
            sheet->setWindowFlags(Qt::Widget);
            if (act) act(*sheet);
            return sheet;
        });
    }
};

TEST_F(UninstallScreens, Steps) {
    EXPECT_TRUE(shoot("uninstall-steps"));
    harness.engine->holdUninstall = true;
    EXPECT_TRUE(shoot("uninstall-removing", [](UninstallSheet& sheet) { sheet.removeExtension(); }));
    // The held removal answers (the sheets it was started from are gone), then fails afresh.
    harness.engine->holdUninstall = false;
    harness.engine->uninstallError = "The system did not allow the change";
    harness.engine->finishUninstall();
    EXPECT_TRUE(shoot("uninstall-failed", [](UninstallSheet& sheet) { sheet.removeExtension(); }));

    model->removal().removeAllRules();
    settle();
    EXPECT_TRUE(shoot("uninstall-rules-done"));
    model->proxies().removeAllProxies();
    settle();
    EXPECT_TRUE(shoot("uninstall-rules-and-proxies-done"));
}

}  // namespace
}  // namespace vorlane::testing
