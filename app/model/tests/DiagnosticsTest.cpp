#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/testing/ModelHarness.h"
#include "engine/protocol/EngineStatus.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    DiagnosticsTest() {
        harness.environment.supportFolder = folder.path();
        std::filesystem::create_directories(folder.file("Vorlane"));
        model = harness.make();
    }
    std::string path() const { return folder.file("Vorlane/status.json"); }
    testkit::TemporaryFolder folder;
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

TEST_F(DiagnosticsTest, WithoutAStatusOnlyWhatTheProfileKnows) {
    RoutingProfile profile;
    ProxyProfile proxy;
    proxy.id = Uuid::random();
    proxy.name = "Tokyo";
    profile.proxies = {proxy};
    profile.routes = {AppRoute::make(Uuid::random(), ApplicationRule{"/opt/A", "A", "a", {"a"}}, AppMode::proxy,
                                     Uuid::random())};
    model->profile.set(profile);
    model->diagnostics().write();
    const Json written = json::parse(std::ifstream(path()) ? [&] {
        std::ifstream file(path());
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }() : std::string("null"));
    EXPECT_EQ(written, (Json{{"engine", "Starting…"},
                             {"routes", Json::array({Json{{"name", "A"},
                                                          {"mode", "proxy"},
                                                          {"status", "The Vorlane service isn’t running"},
                                                          {"detail", "Starting…"}}})},
                             {"proxies", Json::array({Json{{"name", "Tokyo"}, {"state", "unknown"}}})}}));
    struct stat info{};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DiagnosticsTest, TheFileIsRewrittenOnlyWhenItsContentChanges) {
    model->diagnostics().write();
    std::filesystem::remove(path());
    model->diagnostics().write();
    EXPECT_FALSE(std::filesystem::exists(path()));
    model->availability.set(EngineAvailability::Kind::running);
    model->diagnostics().write();
    EXPECT_TRUE(std::filesystem::exists(path()));
}

TEST_F(DiagnosticsTest, TheEncodingIsSortedIndentedWithIsoDates) {
    Diagnostics snapshot;
    snapshot.engine = "Running";
    snapshot.engineVersion = EngineStatus::kCurrentVersion;
    snapshot.activeConnections = 2;
    Diagnostics::Proxy proxy;
    proxy.name = "P";
    proxy.state = "ok";
    proxy.checkedAt = Date::fromUnixTime(1772366400.0);
    snapshot.proxies = {proxy};
    const std::string text = snapshot.encode();
    EXPECT_LT(text.find("\"activeConnections\""), text.find("\"engine\""));
    EXPECT_LT(text.find("\"engineVersion\""), text.find("\"proxies\""));
    EXPECT_NE(text.find("\"checkedAt\": \"2026-03-01T12:00:00Z\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"engine\": \"Running\""), std::string::npos) << text;
}

TEST_F(DiagnosticsTest, ADemoWritesNone) {
    harness.environment.variables["VORLANE_DEMO"] = "1";
    auto demo = harness.make();
    demo->diagnostics().write();
    EXPECT_FALSE(std::filesystem::exists(path()));
}

}  // namespace
}  // namespace vorlane::testing
