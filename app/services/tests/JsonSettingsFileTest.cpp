// The settings file written through the app's real background writer: changes gathered per
// turn of the loop, failures told on the main thread, and what is pending written at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <QTest>

#include "app/services/BackgroundFileWrites.h"
#include "app/services/JsonSettingsFile.h"
#include "app/services/QtScheduler.h"
#include "platform/AtomicFile.h"
#include "testkit/FileFacts.h"
#include "testkit/ManualClock.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using testkit::modeOf;

// Counts the writes the settings hand to the real writer.
class CountingWrites final : public FileWrites {
public:
    explicit CountingWrites(FileWrites& inner) : inner_(inner) {}
    void write(FileWrite write) override {
        ++handed;
        inner_.write(std::move(write));
    }
    void flush() override { inner_.flush(); }
    int handed = 0;

private:
    FileWrites& inner_;
};

class JsonSettingsFileTest : public ::testing::Test {
protected:
    std::string path() const { return folder.file("config/Vorlane/settings.json"); }
    Json stored() { return json::parse(platform::readFile(path())); }

    testkit::TemporaryFolder folder;
    testkit::ManualClock clock{Date::fromUnixTime(1772366400.0)};  // 2026-03-01T12:00:00Z
    QtScheduler scheduler;
    BackgroundFileWrites writer;
    CountingWrites writes{writer};
};

TEST_F(JsonSettingsFileTest, ValuesSurviveAndTheFileIsPrivate) {
    {
        JsonSettingsFile settings(path(), clock, scheduler, writes);
        settings.setValue("setupGoals", Json::array());
        settings.setValue("showPill", false);
        settings.remove("showPill");
    }
    writer.flush();
    JsonSettingsFile again(path(), clock, scheduler, writes);
    EXPECT_EQ(again.value("setupGoals"), Json::array());
    EXPECT_FALSE(again.value("showPill"));
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(folder.file("config/Vorlane")), 0700u);
}

TEST_F(JsonSettingsFileTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
    const std::string broken = folder.write("settings.json", "{ broken");
    std::vector<std::string> failures;
    {
        JsonSettingsFile settings(broken, clock, scheduler, writes, [&](const std::string& line) { failures.push_back(line); });
        EXPECT_FALSE(settings.value("anything"));
        settings.setValue("showPill", true);
        settings.flush();
    }
    ASSERT_EQ(failures.size(), 1u);
    const std::string aside = folder.file("settings.json.unreadable-20260301T120000Z");
    EXPECT_EQ(platform::readFile(aside), "{ broken");
    EXPECT_EQ(modeOf(aside), 0600u);
    EXPECT_EQ(json::parse(platform::readFile(broken)), (Json{{"showPill", true}}));
}

TEST_F(JsonSettingsFileTest, TheChangesOfOneTurnOfTheLoopAreOneWrite) {
    JsonSettingsFile settings(path(), clock, scheduler, writes);
    for (int i = 0; i < 100; ++i) settings.setValue("key" + std::to_string(i % 10), i);
    settings.remove("key0");
    EXPECT_EQ(writes.handed, 0) << "written inside the turn";
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes.handed == 1; }, 5000));
    writer.flush();
    Json expected = Json::object();
    for (int i = 91; i < 100; ++i) expected["key" + std::to_string(i % 10)] = i;
    EXPECT_EQ(stored(), expected);

    // The next turn's changes are the next write.
    QTest::qWait(20);
    EXPECT_EQ(writes.handed, 1);
    settings.setValue("showPill", true);
    settings.setValue("showPill", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes.handed == 2; }, 5000));
    writer.flush();
    EXPECT_EQ(stored().at("showPill"), false);
}

TEST_F(JsonSettingsFileTest, AFailedWriteIsToldOnTheMainThread) {
    const std::string blocked = folder.file("config/settings.json");
    std::vector<std::pair<std::string, std::thread::id>> failures;
    JsonSettingsFile settings(blocked, clock, scheduler, writes, [&](const std::string& line) {
        failures.emplace_back(line, std::this_thread::get_id());
    });
    // A plain file where the settings' folder should be.
    folder.write("config", "not a folder");
    settings.setValue("showPill", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty(); }, 5000));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first.rfind("cannot write " + blocked + ": ", 0), 0u) << failures[0].first;
    EXPECT_EQ(failures[0].second, std::this_thread::get_id());
}

TEST_F(JsonSettingsFileTest, WhatIsPendingIsWrittenAtTheEndWithoutTheLoop) {
    {
        JsonSettingsFile settings(path(), clock, scheduler, writes);
        settings.setValue("theme", "dark");
        settings.flush();  // as the app does before it ends
        EXPECT_EQ(stored(), (Json{{"theme", "dark"}}));
        settings.setValue("theme", "light");
    }  // gone with a change still waiting for its turn
    writer.flush();
    EXPECT_EQ(stored(), (Json{{"theme", "light"}}));
    EXPECT_EQ(writes.handed, 2);
}

}  // namespace
}  // namespace vorlane
