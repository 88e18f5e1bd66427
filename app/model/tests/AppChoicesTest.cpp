// The application picker's list on a temporary XDG tree: pinned apps and this program left
// out, an entry linked under a second name listed once, the order by name, the search and the
// add button's title.
#include <gtest/gtest.h>

#include "app/model/AppChoices.h"
#include "app/model/SetupSuggestions.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class AppChoicesTest : public ::testing::Test {
public:
    AppChoicesTest() {
        user = dir.file("home/applications");
        system = dir.file("usr/applications");
    }
    std::string install(const std::string& entry, const std::string& name, const std::string& folder) {
        const auto program = dir.write("opt/" + folder + "/" + folder, "#!/bin/sh\n", fs::perms::owner_all);
        return dir.write(entry, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program + "\n");
    }
    static Names names(const std::vector<InstalledApp>& apps) {
        Names out;
        for (const auto& app : apps) out.push_back(app.name);
        return out;
    }

    testkit::TemporaryFolder dir;
    std::string user, system;
};

TEST_F(AppChoicesTest, WhatThePickerLists) {
    install("usr/applications/org.example.Zeta.desktop", "Zeta", "Zeta");
    install("usr/applications/org.example.alpha.desktop", "alpha", "Alpha");
    const auto safari = install("usr/applications/org.example.Safari.desktop", "Safari", "Safari");
    install("usr/applications/org.example.Beta.desktop", "Beta", "Beta");
    install("usr/applications/org.example.Notes.desktop", "Notes", "Notes");
    install("usr/applications/org.example.Mail.desktop", "Mail", "Mail");
    install("usr/applications/com.vorlane.app.desktop", "Vorlane", "vorlane");
    // The user links Safari's entry under a name of their own: one row.
    fs::create_directories(user);
    fs::create_symlink(safari, user + "/my-browser.desktop");
    RoutingProfile profile;
    profile.routes = {
        // Pinned by its program's folder, and by its desktop-file id (its folder moved since).
        AppRoute::make(Uuid::random(), ApplicationRule{canonicalPath(dir.file("opt/Notes")), "Notes", "notes", {}},
                       AppMode::direct),
        AppRoute::make(Uuid::random(), ApplicationRule{"/opt/old/mail", "Mail", "org.example.Mail", {}}, AppMode::direct),
    };
    const auto choices = AppChoices::choices(ApplicationDirectory::read({user, system}), profile);
    EXPECT_EQ(names(choices), (Names{"alpha", "Beta", "Safari", "Zeta"}));
    EXPECT_EQ(choices[2].entry, user + "/my-browser.desktop");

    const struct {
        const char* query;
        Names names;
    } searches[] = {
        {"", {"alpha", "Beta", "Safari", "Zeta"}},
        {"   ", {"alpha", "Beta", "Safari", "Zeta"}},
        {" SAF\t", {"Safari"}},
        {"a", {"alpha", "Beta", "Safari", "Zeta"}},
        {"org.example.z", {"Zeta"}},  // the desktop-file id
        {"my-browser", {"Safari"}},
        {"nothing", {}},
    };
    for (const auto& s : searches) EXPECT_EQ(names(AppChoices::filtered(choices, s.query)), s.names) << s.query;
}

TEST(AppChoicesTitle, TheAddButton) {
    EXPECT_EQ(AppChoices::addTitle(0), "Add");
    EXPECT_EQ(AppChoices::addTitle(1), "Add");
    EXPECT_EQ(AppChoices::addTitle(2), "Add 2");
    EXPECT_EQ(AppChoices::addTitle(12), "Add 12");
}

TEST(RecommendedAppsTest, TrashAndRemovableDrives) {
    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {"/home/ann/.local/share/Trash/files/chrome.desktop", true},
        {"/media/ann/USB/.Trash-1000/files/app", true},
        {"/media/ann/USB/Telegram/Telegram", true},
        {"/run/media/ann/disk/app", true},
        {"/mnt/data/app", true},
        {"/usr/share/applications/chrome.desktop", false},
        {"/home/ann/mediaplayer/app", false},
        {"/opt/Trash Can/app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RecommendedApps::isTrashOrRemovable(c.path), c.excluded) << c.path;
    EXPECT_EQ(RecommendedApps::all().size(), 16u);
    EXPECT_EQ(RecommendedSites::all().size(), 12u);
    for (const auto& site : RecommendedSites::all()) EXPECT_TRUE(SiteRule::isNormalizedDomain(site)) << site;
    EXPECT_EQ(PartnerCatalog::countries(), (std::vector<std::string>{"RS", "CH"}));
}

}  // namespace
}  // namespace vorlane::testing
