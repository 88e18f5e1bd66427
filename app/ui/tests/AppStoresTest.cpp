// Where the program keeps its settings and login item: the user's files, or, for the demo,
// memory alone, so that trying the demo leaves nothing behind for a real start.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/services/BackgroundFileWrites.h"
#include "app/services/QtScheduler.h"
#include "app/ui/AppStores.h"
#include "testkit/ManualClock.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

TEST(AppStoresTest, TheDemoWritesNoSettingsFileAndNoAutostartEntry) {
    for (const bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "demo" : "real");
        testkit::TemporaryFolder folder;
        testkit::ManualClock clock{Date::fromUnixTime(1772366400.0)};
        QtScheduler scheduler;
        BackgroundFileWrites writer;
        const AppStorePlaces places{folder.file("config/Vorlane/settings.json"), folder.file("config/autostart"),
                                    "/usr/bin/vorlane"};
        {
            AppStores stores = makeAppStores(demo, places, clock, scheduler, writer, {});
            stores.settings->setValue("theme", "dark");
            EXPECT_EQ(stores.settings->value("theme"), Json("dark"));
            // "Open at login" turned on: the switch shows on for the rest of the session either way.
            EXPECT_EQ(stores.loginItems->registerApp(), std::nullopt);
            EXPECT_TRUE(stores.loginItems->isEnabled());
            stores.flush();
        }
        writer.flush();
        EXPECT_EQ(fs::exists(places.settingsFile), !demo);
        EXPECT_EQ(fs::exists(places.autostartFolder), !demo);
        EXPECT_EQ(fs::exists(folder.file("config")), !demo);
    }
}

}  // namespace
}  // namespace vorlane
