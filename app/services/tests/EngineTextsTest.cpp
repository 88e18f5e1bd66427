// The engine's error texts reach the user in the interface language, with their arguments. (The
// texts of choosing an app are seen where they are shown: the model's tests of adding apps.)
#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <system_error>

#include "app/services/AppLanguage.h"
#include "app/services/EngineTexts.h"
#include "app/services/StringsTable.h"
#include "app/services/Texts.h"
#include "engine/apps/ApplicationIdentity.h"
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

// The reply a daemon sends for the error that `fails` throws, as the app decodes it.
EngineReply replyOf(const std::function<void()>& fails) {
    try {
        fails();
    } catch (const RuleError& error) {
        return EngineReply::decode(EngineReply::failed(error).encode());
    }
    return EngineReply(std::string("(no error)"));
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
        {"a folder of the system picked", errorOf([] { ApplicationIdentity::bundlePath("/usr"); }),
         "/usr ist ein Ordner des Systems, keine App"},
        {"a rule for a folder of the system, refused by an engine that sent no code",
         errorOf(validating([](RoutingProfile& p) { p.routes[0].application.bundlePath = "/srv"; })),
         "/srv ist ein Ordner des Systems, keine App"},
        {"an interpreter given code", "python3.11 is given code, not a file: choose the app's script",
         "python3.11 bekommt Code statt einer Datei: Wähle das Skript der App"},
        {"an interpreter picked",
         "python3.11 runs the scripts and programs of other apps too: choose the app's own script or folder",
         "python3.11 führt auch die Skripte und Programme anderer Apps aus: Wähle das eigene Skript oder den Ordner der App"},
        {"no form of ours", "Connection refused", "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localizedEngineText(c.text), c.expected) << "engine text: " << c.text;
    }
}

// Why a proxy check failed: the probe's, the handshake's and the lookup's texts and the system's
// socket errors, as the engine words them, in the interface language.
TEST_F(EngineTextsTest, ProxyCheckFailuresAreTranslated) {
    const std::string refused = std::system_error(std::make_error_code(std::errc::connection_refused)).what();
    const std::string cancelled = std::system_error(std::make_error_code(std::errc::operation_canceled)).what();
    const struct {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"refused connection", refused, "Verbindung abgelehnt"},
        {"greeting cut short by the deadline", cancelled, "Zeitüberschreitung der Verbindung"},
        {"login", "SOCKS5 rejected the login or password", "SOCKS5 hat Login oder Passwort abgelehnt"},
        {"SOCKS5 reply code", "proxy could not open the site (SOCKS5, code 1)",
         "Der Proxy konnte die Seite nicht öffnen (SOCKS5, Code 1)"},
        {"HTTP status", "proxy could not open the site (HTTP 403)", "Der Proxy konnte die Seite nicht öffnen (HTTP 403)"},
        {"echo too slow", "ip.example did not answer through the proxy within 5 s",
         "ip.example hat über den Proxy nicht innerhalb von 5 s geantwortet"},
        {"connect", "could not connect to proxy.example", "Keine Verbindung zu proxy.example möglich"},
        {"check service", "check server answered 500", "Der Prüfserver antwortete mit 500"},
        {"a text of no known form", "TLS handshake failed", "TLS handshake failed"},
        {"a form with nothing in it", "proxy could not open the site (SOCKS5, code )",
         "proxy could not open the site (SOCKS5, code )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localizedProxyError(c.text), c.expected) << "engine text: " << c.text;
    }
}

// The daemon sends codes with arguments; the app words them itself. A route through a proxy
// the profile lacks is refused at apply with its name; an older daemon's bare text still reads.
TEST_F(EngineTextsTest, ErrorsSentAsCodesAreWordedByTheApp) {
    const Uuid gone = Uuid::random();
    const struct {
        const char* name;
        EngineReply reply;
        const char* expected;
    } cases[] = {
        {"app through a missing proxy", replyOf(validating([&](RoutingProfile& p) {
             p.routes[0].mode = AppMode::proxy;
             p.routes[0].proxyID = gone;
         })),
         "Mail wird über einen Proxy geleitet, der nicht im Profil steht"},
        {"site through a missing proxy", replyOf(validating([&](RoutingProfile& p) {
             p.sites = {SiteRule{Uuid::random(), "example.org", AppMode::proxy, gone, {}}};
         })),
         "example.org wird über einen Proxy geleitet, der nicht im Profil steht"},
        {"unknown zone", replyOf(validating([](RoutingProfile& p) { p.routes[0].timezone = "Mars/Olympus"; })),
         "Ungültige Zeitzone für Mail"},
        {"a rule for a folder of the system", replyOf(validating([](RoutingProfile& p) {
             p.routes[0].application.bundlePath = "/mnt";
         })),
         "/mnt ist ein Ordner des Systems, keine App"},
        {"user not served", EngineReply::failed(RuleError("not allowed: user 1000", ErrorCode::kNotAllowed, {"1000"})),
         "Der Vorlane-Dienst bedient diesen Benutzer nicht: Installiere ihn von diesem Konto aus neu"},
        {"state not saved", EngineReply::failed(RuleError("disk full", ErrorCode::kStateNotSaved, {"disk full"})),
         "Der Vorlane-Dienst konnte die Regeln nicht speichern: disk full"},
        {"older daemon, text only", EngineReply(std::string("invalid time zone for Mail")), "Ungültige Zeitzone für Mail"},
        {"a code this app does not know", [] {
             EngineReply reply(std::string("something new"));
             reply.errorCode = "somethingNew";
             return reply;
         }(),
         "something new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localizedEngineError(c.reply), c.expected) << "code: " << c.reply.errorCode.value_or("none");
    }
}

}  // namespace
}  // namespace vorlane
