#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "app/services/JsonSettingsFile.h"
#include "testkit/ManualClock.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(JsonSettingsFile, ValuesSurviveAndTheFileIsPrivate) {
    testkit::TemporaryFolder folder;
    testkit::ManualClock clock;
    const std::string path = folder.file("config/Vorlane/settings.json");
    {
        JsonSettingsFile settings(path, clock);
        settings.setValue("setupGoals", Json::array());
        settings.setValue("showPill", false);
        settings.remove("showPill");
    }
    JsonSettingsFile again(path, clock);
    EXPECT_EQ(again.value("setupGoals"), Json::array());
    EXPECT_FALSE(again.value("showPill"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder.file("config/Vorlane")), 0700u);
}

TEST(JsonSettingsFile, AnUnreadableFileIsKeptAsideNotOverwritten) {
    testkit::TemporaryFolder folder;
    testkit::ManualClock clock(Date::fromUnixTime(1772366400.0));  // 2026-03-01T12:00:00Z
    const std::string path = folder.write("settings.json", "{ broken");
    std::vector<std::string> failures;
    JsonSettingsFile settings(path, clock, [&](const std::string& line) { failures.push_back(line); });
    EXPECT_FALSE(settings.value("anything"));
    settings.setValue("showPill", true);
    ASSERT_EQ(failures.size(), 1u);
    const std::string aside = folder.file("settings.json.unreadable-20260301T120000Z");
    std::ifstream kept(aside);
    std::string content((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(content, "{ broken");
    EXPECT_EQ(modeOf(aside), 0600u);
}

}  // namespace
}  // namespace vorlane
