// The engine's error texts reach the user in the interface language, with their arguments. (The
// texts of choosing an app are seen where they are shown: the model's tests of adding apps.)
#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include "app/services/AppLanguage.h"
#include "app/services/EngineTexts.h"
#include "app/services/StringsTable.h"
#include "app/services/Texts.h"
#include "engine/control/ControlClient.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/RuleError.h"

namespace vorlane {
namespace {

// The German string table built into the app.
std::string germanTable() {
    QFile file(QString::fromStdString(AppLanguage::builtInResources() + "/de.lproj/Localizable.strings"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// The text of the error that `fails` throws.
std::string errorOf(const std::function<void()>& fails) {
    try {
        fails();
    } catch (const RuleError& error) {
        return error.what();
    }
    return "(no error)";
}

AppRoute mailRule() {
    return AppRoute::make(Uuid::random(), ApplicationRule{"/opt/mail", "Mail", "mail", {"mail"}}, AppMode::direct);
}

// A profile with the one app rule, after `change`.
std::function<void()> validating(const std::function<void(RoutingProfile&)>& change) {
    return [change] {
        RoutingProfile profile;
        profile.routes = {mailRule()};
        change(profile);
        profile.validate(false);
    };
}

class EngineTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto table = StringsTable::parse(
            germanTable());
        ASSERT_TRUE(table);
        TextCatalog::install(std::make_shared<const StringsTable>(*table), QLocale(QLocale::German));
    }
    void TearDown() override { TextCatalog::install(nullptr, QLocale::c()); }
};

TEST_F(EngineTextsTest, TheEngineErrorsAUserCanMeetAreTranslated) {
    const struct {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"bad bundle path", errorOf(validating([](RoutingProfile& p) { p.routes[0].application.bundlePath = "opt"; })),
         "Ungültige App Mail"},
        {"own app", errorOf(validating([](RoutingProfile& p) {
             p.routes[0].application.mainSigningID = "com.vorlane.app";
             p.routes[0].application.signingIDs = {"com.vorlane.app"};
         })),
         "Vorlane kann nicht in die eigene Liste aufgenommen werden"},
        {"bad site of an app", errorOf(validating([](RoutingProfile& p) {
             p.routes[0].sites = {SiteRule{Uuid::random(), "not a domain", AppMode::direct, {}, {}}};
         })),
         "Ungültige Website-Regeln für Mail"},
        {"unknown zone", errorOf(validating([](RoutingProfile& p) { p.routes[0].timezone = "Mars/Olympus"; })),
         "Ungültige Zeitzone für Mail"},
        {"bad site", errorOf(validating([](RoutingProfile& p) {
             p.sites = {SiteRule{Uuid::random(), "not a domain", AppMode::direct, {}, {}}};
         })),
         "Ungültige Websites"},
        {"same app twice", errorOf(validating([](RoutingProfile& p) {
             auto copy = p.routes[0];
             copy.id = Uuid::random();
             p.routes.push_back(copy);
         })),
         "Doppelte Apps oder Proxys"},
        {"proxy name not UTF-8", errorOf(validating([](RoutingProfile& p) {
             p.proxies = {ProxyProfile{Uuid::random(), "Berlin\xff", "de.example.net", 1080, "", ProxyKind::socks5}};
         })),
         "Ungültiger Proxy Berlin\xef\xbf\xbd"},
        {"gateway port", errorOf(validating([](RoutingProfile& p) { p.routes[0].browser = BrowserProfile{80}; })),
         "Ungültige Browser-Gateway-Ports"},
        {"socket of another user", ControlClient::notTheEngineText(1234),
         "Der Socket des Vorlane-Dienstes gehört einem Programm von Benutzer 1234, nicht dem Dienst"},
        {"a request the daemon cannot take", "unknown command", "Unbekannter Befehl"},
        {"no form of ours", "Connection refused", "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localizedEngineText(c.text), c.expected) << "engine text: " << c.text;
    }
}

}  // namespace
}  // namespace vorlane
