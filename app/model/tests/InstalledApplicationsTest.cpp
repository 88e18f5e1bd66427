// The model's view of the installed-app index: a wait for a read is answered by a read begun
// after it was asked (a refresh during a read waits for the read after), the model publishes
// each read, and without an index every wait is answered at once with no apps.
#include <gtest/gtest.h>

#include "app/model/InstalledApplications.h"
#include "app/testing/ModelHarness.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

class InstalledApplicationsTest : public ::testing::Test {
public:
    InstalledApplicationsTest() { harness.environment.applicationFolders = {folder.file("applications")}; }
    void entry(const std::string& id, const std::string& name) {
        folder.write("applications/" + id + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n");
    }
    static bool names(const ApplicationDirectory& directory, const std::string& name) {
        return directory.entryNames().contains(name);
    }

    testkit::TemporaryFolder folder;
    ModelHarness harness;
};

TEST_F(InstalledApplicationsTest, AWaitIsAnsweredByAReadBegunAfterTheLastRefresh) {
    harness.installed.hold = true;
    auto model = harness.make();
    int published = 0;
    QObject::connect(model.get(), &AppModel::installedAppsChanged, [&published] { ++published; });
    std::vector<bool> answers;  // whether each answer saw "Notes"
    model->installed().whenRead([&](const ApplicationDirectory& read) { answers.push_back(names(read, "Notes")); });
    EXPECT_TRUE(model->installed().reading());
    EXPECT_TRUE(answers.empty());

    // Installed while the read runs; the refresh that follows it asks for another read.
    entry("org.example.Notes", "Notes");
    model->installed().refresh();
    harness.installed.finish();
    EXPECT_EQ(published, 1);  // the first read is shown, but it began before the refresh
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(model->installed().reading());
    harness.installed.finish();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(published, 2);
    EXPECT_FALSE(model->installed().reading());
    ASSERT_TRUE(model->installedApps());
    EXPECT_TRUE(names(*model->installedApps(), "Notes"));

    // With no refresh since, a wait is answered by the last read, without another.
    const int reads = harness.installed.reads;
    model->installed().whenRead([&](const ApplicationDirectory& read) { answers.push_back(names(read, "Notes")); });
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(harness.installed.reads, reads);
    EXPECT_FALSE(model->installed().reading());
}

TEST_F(InstalledApplicationsTest, WithoutAnIndexNoAppIsInstalledAndNothingWaits) {
    entry("org.example.Notes", "Notes");
    auto services = harness.services();
    services.installedApps = nullptr;
    AppModel model(services, harness.environment);
    ASSERT_TRUE(model.installedApps());
    model.installed().refresh();
    int answers = 0;
    model.installed().whenRead([&](const ApplicationDirectory& read) {
        ++answers;
        EXPECT_TRUE(read.apps().empty());
        EXPECT_TRUE(read.entryNames().empty());
    });
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(model.installed().reading());
}

}  // namespace
}  // namespace vorlane::testing
