#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <QCoreApplication>
#include <sys/stat.h>

#include "app/services/BackgroundFileWrites.h"
#include "app/testing/WaitFor.h"
#include "platform/AtomicFile.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

mode_t fileMode(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

using testing::waitFor;

TEST(BackgroundFileWrites, WritesPrivatelyAndReportsOnTheOwnersThread) {
    testkit::TemporaryFolder folder;
    BackgroundFileWrites writes;
    const std::string path = folder.file("data/Vorlane/profile.json");
    std::optional<std::optional<std::string>> outcome;
    std::thread::id reportedOn;
    writes.write({path, FileWrite::text("{}"), 0600, true, [&](std::optional<std::string> error) {
                      outcome = error;
                      reportedOn = std::this_thread::get_id();
                  }});
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 2000));
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
    EXPECT_EQ(platform::readFile(path), "{}");
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(fileMode(folder.file("data/Vorlane")), 0700u);
}

TEST(BackgroundFileWrites, AFailureIsReportedWithItsReason) {
    testkit::TemporaryFolder folder;
    const std::string blocker = folder.write("plain-file", "x");
    BackgroundFileWrites writes;
    std::optional<std::optional<std::string>> outcome;
    writes.write({blocker + "/inside.json", FileWrite::text("{}"), 0600, false,
                  [&](std::optional<std::string> error) { outcome = error; }});
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 2000));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_FALSE((*outcome)->empty());
}

// While the worker is held inside one write, three more to one file wait: only the newest is
// written, the replaced ones never report, and another file keeps its place in the queue.
TEST(BackgroundFileWrites, AWaitingWriteIsReplacedByANewerOneToTheSameFile) {
    testkit::TemporaryFolder folder;
    BackgroundFileWrites writes;
    std::promise<void> entered;
    std::promise<void> release;
    auto held = release.get_future().share();
    writes.write({folder.file("first"), [&entered, held](const platform::ContentsSink& sink) {
                      entered.set_value();
                      held.wait();
                      sink("first");
                  },
                  0600, false, {}});
    entered.get_future().wait();

    std::vector<std::string> reports;
    const std::string settings = folder.file("settings.json");
    for (const char* text : {"one", "two", "three"}) {
        writes.write({settings, FileWrite::text(text), 0600, false,
                      [&reports, text](std::optional<std::string>) { reports.emplace_back(text); }});
    }
    writes.write({folder.file("other"), FileWrite::text("other"), 0600, false,
                  [&reports](std::optional<std::string>) { reports.emplace_back("other"); }});
    release.set_value();
    writes.flush();
    ASSERT_TRUE(waitFor([&] { return reports.size() == 2; }, 2000));
    EXPECT_EQ(reports, (std::vector<std::string>{"three", "other"}));
    EXPECT_EQ(platform::readFile(settings), "three");
}

// The queue never holds up the thread that asks: the write itself may take as long as it likes.
TEST(BackgroundFileWrites, QueuingReturnsWhileAWriteIsSlow) {
    testkit::TemporaryFolder folder;
    BackgroundFileWrites writes;
    std::atomic<bool> finished = false;
    // The slow write holds until the test opens the gate: queuing that waited for it would take
    // the gate's ten seconds.
    std::promise<void> gate;
    writes.write({folder.file("slow"), [&finished, opened = gate.get_future().share()](const platform::ContentsSink& sink) {
                      opened.wait_for(std::chrono::seconds(10));
                      sink("slow");
                      finished = true;
                  },
                  0600, false, {}});
    const auto before = std::chrono::steady_clock::now();
    writes.write({folder.file("next"), FileWrite::text("next"), 0600, false, {}});
    const auto queuingTook = std::chrono::steady_clock::now() - before;
    const bool finishedMeanwhile = finished;
    gate.set_value();
    EXPECT_LT(queuingTook, std::chrono::seconds(5));
    EXPECT_FALSE(finishedMeanwhile);
    writes.flush();
    EXPECT_TRUE(finished);
    EXPECT_EQ(platform::readFile(folder.file("next")), "next");
}

TEST(BackgroundFileWrites, EndingFinishesWhatIsQueued) {
    testkit::TemporaryFolder folder;
    {
        BackgroundFileWrites writes;
        for (int i = 0; i < 20; ++i) {
            writes.write({folder.file("file-" + std::to_string(i)), FileWrite::text(std::to_string(i)), 0600, false,
                          [](std::optional<std::string>) {}});
        }
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(platform::readFile(folder.file("file-" + std::to_string(i))), std::to_string(i));
    // Reports posted to the writer that is gone are dropped, not delivered.
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace vorlane
