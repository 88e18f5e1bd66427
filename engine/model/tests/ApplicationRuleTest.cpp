#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/model/ApplicationRule.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// A real app folder with an executable, and a symbolic link to the folder.
struct AppFolders : ::testing::Test {
    testkit::TemporaryFolder folder;
    std::string real = folder.file("opt/Foo");
    std::string sibling = folder.file("opt/Foox");
    std::string link = folder.file("links/Foo");

    void SetUp() override {
        folder.write("opt/Foo/bin/foo", "#!/bin/sh\n");
        folder.write("opt/Foox/foox", "#!/bin/sh\n");
        fs::create_directories(folder.file("links"));
        fs::create_directory_symlink(real, link);
    }
};

TEST_F(AppFolders, CanonicalPathResolvesLinksDotsAndTrailingSlashes) {
    EXPECT_EQ(canonicalPath(link), real);
    EXPECT_EQ(canonicalPath(link + "/bin/../bin/foo"), real + "/bin/foo");
    EXPECT_EQ(canonicalPath(real + "/"), real);
    EXPECT_EQ(canonicalPath(real + "/./missing/../missing/x"), real + "/missing/x");
    EXPECT_EQ(canonicalPath("/"), "/");
    // ".." is removed from the text before links are resolved: it leaves the link itself, not
    // the folder the link points into.
    const std::string links = canonicalPath(folder.file("links"));
    EXPECT_EQ(canonicalPath(link + "/.."), links);
    EXPECT_EQ(canonicalPath(link + "/../Foox"), links + "/Foox");
    EXPECT_EQ(canonicalPath(link + "/bin/.."), real);
    const auto current = fs::current_path();
    fs::current_path(folder.path());
    EXPECT_EQ(canonicalPath("links/Foo/bin"), real + "/bin");
    fs::current_path(current);
}

TEST_F(AppFolders, ContainsFollowsLinksOnBothSides) {
    const ApplicationRule byLink{link, "Foo", "foo", {"foo"}};
    const ApplicationRule byReal{real, "Foo", "foo", {"foo"}};
    for (const auto& rule : {byLink, byReal}) {
        EXPECT_TRUE(rule.contains(real));
        EXPECT_TRUE(rule.contains(real + "/bin/foo"));
        EXPECT_TRUE(rule.contains(link + "/bin/foo"));
        EXPECT_FALSE(rule.contains(sibling + "/foox"));
    }
}

TEST_F(AppFolders, MatcherDecisions) {
    const ApplicationMatcher matcher{{ApplicationRule{link, "Foo", "foo", {"foo", "foo-helper"}},
                                      ApplicationRule{folder.file("opt/Bar"), "Bar", "bar-main", {"bar"}}}};
    const struct {
        const char* what;
        std::string signingID;
        std::optional<std::string> path;
        ApplicationDecision expected;
    } cases[] = {
        {"inside, foreign identifier", "other", real + "/bin/foo", ApplicationDecision::proxy},
        {"the bundle itself", "other", real, ApplicationDecision::proxy},
        {"sibling with a longer name", "foo", sibling + "/foox", ApplicationDecision::direct},
        {"no path, listed identifier", "foo-helper", std::nullopt, ApplicationDecision::block},
        {"no path, main identifier only", "bar-main", std::nullopt, ApplicationDecision::direct},
        {"no path, unknown identifier", "zzz", std::nullopt, ApplicationDecision::direct},
    };
    for (const auto& c : cases) EXPECT_EQ(matcher.decision(c.signingID, c.path), c.expected) << c.what;
    EXPECT_EQ(ApplicationMatcher{}.decision("foo", real), ApplicationDecision::direct);
    EXPECT_EQ(ApplicationMatcher{}.decision("foo", std::nullopt), ApplicationDecision::direct);
}

TEST(ApplicationRuleTest, JsonNeedsAllFourKeys) {
    const auto rule = json::decodeText<ApplicationRule>(
        R"({"bundlePath":"/opt/Foo","name":"Foo","mainSigningID":"foo","signingIDs":["a","foo"],"extra":1})");
    EXPECT_EQ(rule, (ApplicationRule{"/opt/Foo", "Foo", "foo", {"a", "foo"}}));
    EXPECT_THROW(json::decodeText<ApplicationRule>(R"({"bundlePath":"/opt/Foo","name":"Foo","mainSigningID":"foo"})"),
                 json::DecodeError);
    EXPECT_NE(rule, (ApplicationRule{"/opt/Foo", "Foo", "foo", {"foo", "a"}}));
}

}  // namespace
}  // namespace vorlane
