// The feedback form and its sender: when Send is possible (characters counted as people see
// them), the meta line, where the web service may be, and the exact request a local web server
// on loopback receives, with the form's phase for each answer and for a form closed mid-send.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include "app/model/feedback/FeedbackForm.h"
#include "app/services/QtDesktopProcesses.h"
#include "app/testing/Fakes.h"
#include "testkit/LocalWebServer.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using Phase = FeedbackForm::Phase;
using testkit::WebReply;
using testkit::WebRequest;

const std::string kFlag = "\U0001F1FA\U0001F1E6";  // one character of two code points
const std::string kAccented = "e\u0301";             // e and a combining acute accent

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

BuildInfo build(std::string version = "1.4", std::int64_t number = 57) {
    return BuildInfo{"com.vorlane.app", std::move(version), number, ""};
}

TEST(Feedback, SendIsPossibleForSomeTextOfAtMost5000Characters) {
    testing::FakeHttpClient http;
    const struct {
        std::string name;
        std::string message;
        std::size_t characters;
        bool sendable;
        std::string counter;
    } cases[] = {
        {"nothing", "", 0, false, ""},
        {"only blanks and line breaks", " \n\t\r\n \u3000", 6, false, ""},
        {"a word", "Hello", 5, true, ""},
        {"5000 letters", std::string(5000, 'a'), 5000, true, ""},
        {"5001 letters", std::string(5001, 'a'), 5001, false, "5001 of 5000 characters"},
        {"4999 letters and a flag", std::string(4999, 'a') + kFlag, 5000, true, ""},
        {"5000 letters and a flag", std::string(5000, 'a') + kFlag, 5001, false, "5001 of 5000 characters"},
        {"5000 accented letters", repeat(kAccented, 5000), 5000, true, ""},
        {"5001 accented letters", repeat(kAccented, 5001), 5001, false, "5001 of 5000 characters"},
        {"a Windows line break is one character", "a\r\nb", 3, true, ""},
    };
    for (const auto& c : cases) {
        FeedbackForm form(FeedbackSender(http, WebService(), build(), "Linux"), "en");
        form.setMessage(c.message);
        EXPECT_EQ(form.characters(), c.characters) << c.name;
        EXPECT_EQ(form.canSend(), c.sendable) << c.name;
        EXPECT_EQ(form.counterText(), c.counter) << c.name;
        form.send();
        EXPECT_EQ(http.posts.size(), c.sendable ? 1u : 0u) << c.name;
        EXPECT_EQ(form.phase(), c.sendable ? Phase::sending : Phase::idle) << c.name;
        http.posts.clear();
    }
}

TEST(Feedback, TheMetaLineNamesTheRealSystem) {
    testing::FakeHttpClient http;
    EXPECT_EQ(FeedbackSender(http, WebService(), build(), "Debian GNU/Linux 12 (bookworm)").metaLine("de_DE"),
              "Vorlane 1.4 (57) \u00b7 Debian GNU/Linux 12 (bookworm) \u00b7 de_DE");
    EXPECT_EQ(FeedbackSender(http, WebService(), build("", 0), "Linux 6.1").metaLine("en"),
              "Vorlane ? (?) \u00b7 Linux 6.1 \u00b7 en");
    const std::string system = FeedbackSender::systemDescription();
    EXPECT_FALSE(system.empty());
    EXPECT_EQ(system.find("macOS"), std::string::npos);
    if (!QSysInfo::prettyProductName().isEmpty()) {
        EXPECT_EQ(system, QSysInfo::prettyProductName().toStdString());
    }
}

TEST(Feedback, TheWebServiceIsHttpsOrATestServerOnLoopback) {
    const struct {
        std::string override;
        std::string base;
    } cases[] = {
        {"", "https://vorlane.app"},
        {"https://staging.vorlane.test/", "https://staging.vorlane.test"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"http://127.0.0.1.example.com", "https://vorlane.app"},
        {"http://192.168.1.1", "https://vorlane.app"},
        {"http://vorlane.app", "https://vorlane.app"},
        {"ftp://127.0.0.1", "https://vorlane.app"},
        {"https://user:secret@vorlane.test", "https://vorlane.app"},
        {"not an address", "https://vorlane.app"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> variables;
        if (!c.override.empty()) variables[std::string(WebService::kOverrideVariable)] = c.override;
        const WebService service = WebService::fromEnvironment(variables);
        EXPECT_EQ(service.base(), c.base) << c.override;
        EXPECT_EQ(service.feedbackURL(), c.base + "/api/feedback") << c.override;
    }
    EXPECT_EQ(WebService().domain(), "vorlane.app");
    EXPECT_EQ(WebService().changelogURL(), "https://vorlane.app/changelog/");
    EXPECT_EQ(WebService().feedURL(), "https://vorlane.app/updates/appcast.xml");
}

TEST(Feedback, TheBodyHoldsTheFirst5000Characters) {
    const std::string longer = std::string(4999, 'a') + kFlag + "tail";
    const auto sent = QJsonDocument::fromJson(QByteArray::fromStdString(FeedbackSender::requestBody(longer, "", "m")));
    EXPECT_EQ(sent["message"].toString().toStdString(), std::string(4999, 'a') + kFlag);
    EXPECT_EQ(sent["email"].toString().toStdString(), "");
}

// The form against a web server of the test on loopback.
class FeedbackOverLoopback : public ::testing::Test {
public:
    void serve(WebReply reply) {
        server = std::make_unique<testkit::LocalWebServer>([reply](const WebRequest&) { return reply; });
    }
    std::unique_ptr<FeedbackForm> form() {
        const WebService service("http://127.0.0.1:" + std::to_string(server->port()));
        return std::make_unique<FeedbackForm>(FeedbackSender(http, service, build(), "Debian GNU/Linux 12 (bookworm)"),
                                              "de_DE");
    }

    std::unique_ptr<testkit::LocalWebServer> server;
    QtHttpClient http;
};

TEST_F(FeedbackOverLoopback, EachAnswerAndTheExactBody) {
    const struct {
        int status;
        Phase phase;
    } cases[] = {{201, Phase::sent}, {200, Phase::sent}, {400, Phase::failed}, {500, Phase::failed},
                 {302, Phase::failed}};
    for (const auto& c : cases) {
        serve(WebReply::json(c.status, "{}"));
        auto sheet = form();
        sheet->setMessage("\n\n  Line \"one\" \\ \n\tLine two\u00e9 \U0001F600\n \n");
        sheet->setEmail(" \t me@example.test \t");
        sheet->send();
        EXPECT_EQ(sheet->phase(), Phase::sending);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->phase() != Phase::sending; }, 15000)) << c.status;
        EXPECT_EQ(sheet->phase(), c.phase) << c.status;
        // What was typed stays, whatever the answer.
        EXPECT_EQ(sheet->email(), " \t me@example.test \t");

        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api/feedback");
        EXPECT_NE(requests[0].head.find("Content-Type: application/json\r\n"), std::string::npos);
        EXPECT_EQ(requests[0].body,
                  "{\"email\":\"me@example.test\",\"message\":\"Line \\\"one\\\" \\\\ \\n\\tLine two\u00e9 \U0001F600\","
                  "\"meta\":\"Vorlane 1.4 (57) \u00b7 Debian GNU/Linux 12 (bookworm) \u00b7 de_DE\"}");
    }
}

TEST_F(FeedbackOverLoopback, AnAddressOfOnlySpacesIsSentEmptyAndAFailureCanBeRetried) {
    serve(WebReply::json(500, "{}"));
    auto sheet = form();
    sheet->setMessage("Hi");
    sheet->setEmail("   ");
    sheet->send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->phase() == Phase::failed; }, 15000));
    EXPECT_TRUE(sheet->canSend());
    EXPECT_EQ(server->requests().at(0).body,
              "{\"email\":\"\",\"message\":\"Hi\",\"meta\":\"Vorlane 1.4 (57) \u00b7 Debian GNU/Linux 12 (bookworm) "
              "\u00b7 de_DE\"}");

    // The second try goes through sending once more, to wherever the service is now.
    serve(WebReply::json(201, "{}"));
    auto again = form();
    again->setMessage("Hi again");
    again->send();
    ASSERT_EQ(again->phase(), Phase::sending);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->phase() == Phase::sent; }, 15000));
    EXPECT_FALSE(again->canSend());  // sent is final
    again->send();
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(FeedbackOverLoopback, AFormClosedOrGoneWhileSendingIsLeftAlone) {
    serve(WebReply::json(201, "{}").after(300ms));
    auto closed = form();
    closed->setMessage("Closed before the answer");
    closed->send();
    QSignalSpy changes(closed.get(), &FeedbackForm::changed);
    closed->close();
    auto gone = form();
    gone->setMessage("Destroyed before the answer");
    gone->send();
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests().size() == 2; }, 15000));
    QTest::qWait(800);  // both answers have come
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(closed->phase(), Phase::sending);
    EXPECT_FALSE(closed->canSend());
}

}  // namespace
}  // namespace vorlane
