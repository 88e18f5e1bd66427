// Release notes from the update feed: how an item's elements become a note (build numbers,
// versions, dates, texts per language, CDATA), the order of the notes, the choice of a note's
// text for a language, and the feed downloaded from a local web server over loopback.
#include <gtest/gtest.h>

#include <QTest>

#include "app/model/feedback/AppcastNotes.h"
#include "app/model/feedback/ReleaseNotesFeed.h"
#include "app/services/QtDesktopProcesses.h"
#include "testkit/LocalWebServer.h"

namespace vorlane {
namespace {

using testkit::WebReply;
using testkit::WebRequest;

std::string feed(const std::string& items, const std::string& channelExtras = "") {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:vorlane="https://vorlane.app/xml/updates" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel><title>Vorlane</title><description xml:lang="fr">Le canal</description>)" +
           channelExtras + items + "</channel></rss>";
}

std::string item(const std::string& build, const std::string& inside = "") {
    return "<item><title>Release</title><vorlane:version>" + build + "</vorlane:version>" + inside + "</item>";
}

std::vector<std::int64_t> builds(const std::vector<ReleaseNote>& notes) {
    std::vector<std::int64_t> out;
    for (const auto& note : notes) out.push_back(note.build);
    return out;
}

TEST(ReleaseNotes, BuildNumbersAsTheFeedWritesThem) {
    struct Case {
        std::string text;
        std::int64_t build;
    };
    const std::vector<Case> cases{
        {"42", 42},        {"+42", 42},  {"007", 7},  {"4.2", 0},  {"42a", 0}, {"", 0},
        {"-3", -3},        {"+-3", 0},   {"++3", 0},  {" 42", 0},  {"0x2A", 0},
        {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBuildNumber(c.text), c.build) << "'" << c.text << "'";
}

TEST(ReleaseNotes, ItemsWithoutAPositiveBuildAreDroppedAndTheRestComeNewestFirst) {
    // White space around the number is the element's, not the number's; the order of equal
    // builds is the feed's.
    const auto notes = parseAppcastNotes(QByteArray::fromStdString(feed(
        item("7", "<vorlane:shortVersionString>1.0</vorlane:shortVersionString>") + item("\n  9 \n") + item("0") +
        item("-3") + item("4.2") + item("") + item("9", "<vorlane:shortVersionString>1.1</vorlane:shortVersionString>") +
        "<item><title>No version at all</title></item>")));
    ASSERT_TRUE(notes);
    EXPECT_EQ(builds(*notes), (std::vector<std::int64_t>{9, 9, 7}));
    EXPECT_EQ((*notes)[0].version, "");
    EXPECT_EQ((*notes)[1].version, "1.1");
    EXPECT_EQ((*notes)[2].version, "1.0");
}

TEST(ReleaseNotes, TextsPerLanguageIncludingCdata) {
    const auto notes = parseAppcastNotes(QByteArray::fromStdString(feed(item(
        "57",
        "<description><![CDATA[<b>Bold</b> is shown as written & kept]]></description>"
        "<description xml:lang=\"de\">Neu &amp; besser</description>"
        "<description xml:lang=\"pt-BR\">Novo <![CDATA[e]]> melhor</description>"
        "<description xml:lang=\"ja\">   </description>"
        "<description xml:lang=\"de\">Zweiter Text gewinnt</description>"
        "<pubDate>Tue, 04 Mar 2025 10:15:00 GMT</pubDate>"))));
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    const ReleaseNote& note = notes->front();
    // A CDATA section is text like any other: ordinary feeds wrap their notes in one.
    const std::map<std::string, std::string> expected{{"en", "<b>Bold</b> is shown as written & kept"},
                                                      {"de", "Zweiter Text gewinnt"},
                                                      {"pt-BR", "Novo e melhor"}};
    EXPECT_EQ(note.notes, expected);
    ASSERT_TRUE(note.date);
    EXPECT_EQ(*note.date, QDateTime(QDate(2025, 3, 4), QTime(10, 15), Qt::UTC));
}

TEST(ReleaseNotes, TheChannelsOwnElementsMakeNoNote) {
    // The channel's description (in French) and date belong to no note; the item's description
    // without xml:lang is English, whatever language the channel's was.
    const auto notes = parseAppcastNotes(QByteArray::fromStdString(
        feed(item("3", "<description>Plain</description>"), "<pubDate>Mon, 03 Mar 2025 10:00:00 GMT</pubDate>")));
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ(notes->front().notes, (std::map<std::string, std::string>{{"en", "Plain"}}));
    EXPECT_FALSE(notes->front().date);
}

TEST(ReleaseNotes, BrokenFeedsGiveNothingAndAnEmptyOneGivesAnEmptyList) {
    const std::string whole = feed(item("5", "<description>Five</description>") + item("6"));
    const struct {
        std::string name;
        std::string body;
        std::optional<std::size_t> count;
    } cases[] = {
        {"whole", whole, 2},
        {"no items", feed(""), 0},
        {"only unusable items", feed(item("0") + item("x")), 0},
        {"cut inside an item", whole.substr(0, whole.find("Five")), std::nullopt},
        {"cut after the last item", whole.substr(0, whole.rfind("</channel>")), std::nullopt},
        {"empty body", "", std::nullopt},
        {"not XML", "{\"releases\": []}", std::nullopt},
        {"an HTML error page", "<html><body><p>Bad gateway</body></html>", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto notes = parseAppcastNotes(QByteArray::fromStdString(c.body));
        ASSERT_EQ(notes.has_value(), c.count.has_value()) << c.name;
        if (notes) {
            EXPECT_EQ(notes->size(), *c.count) << c.name;
        }
    }
}

TEST(ReleaseNotes, PublicationDates) {
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return std::optional<QDateTime>(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
    };
    const struct {
        std::string text;
        std::optional<QDateTime> date;
    } cases[] = {
        {"Tue, 04 Mar 2025 10:15:00 GMT", at(2025, 3, 4, 10, 15, 0)},
        {"Tue, 04 Mar 2025 10:15:00 UTC", at(2025, 3, 4, 10, 15, 0)},
        {"Tue, 04 Mar 2025 10:15:00 +0200", at(2025, 3, 4, 8, 15, 0)},
        {"Tue, 04 Mar 2025 10:15:00 -0130", at(2025, 3, 4, 11, 45, 0)},
        {"Mon, 03 Mar 2025 22:00:00 PST", at(2025, 3, 4, 6, 0, 0)},
        {"Sat, 31 Dec 2022 23:59:59 EST", at(2023, 1, 1, 4, 59, 59)},
        {"2025-03-04", std::nullopt},
        {"2025-03-04T10:15:00Z", std::nullopt},
        {"Tue, 04 March 2025 10:15:00 GMT", std::nullopt},
        {"Tue, 31 Feb 2025 10:15:00 GMT", std::nullopt},
        {"Tue, 04 Mar 2025 25:15:00 GMT", std::nullopt},
        {"Tue, 04 Mar 2025 10:15:00", std::nullopt},
        {"Tue, 04 Mar 2025 10:15:00 Mars", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFeedDate(c.text), c.date) << c.text;

    // A date that does not read leaves the note in the list, without a date.
    const auto notes =
        parseAppcastNotes(QByteArray::fromStdString(feed(item("8", "<pubDate>2025-03-04</pubDate>"))));
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_FALSE(notes->front().date);
}

TEST(ReleaseNotes, TextForALanguage) {
    const std::map<std::string, std::string> all{{"en", "English"}, {"de", "Deutsch"}, {"zh", "Zhongwen"},
                                                 {"pt-BR", "Português"}};
    const struct {
        std::map<std::string, std::string> notes;
        std::string language;
        std::string text;
    } cases[] = {
        {all, "de", "Deutsch"},
        {all, "de-CH", "Deutsch"},
        {all, "de_DE", "Deutsch"},
        {all, "zh-Hans", "Zhongwen"},
        {all, "pt-BR", "Português"},
        // The two-letter fallback shortens the language asked for, never the stored codes.
        {all, "pt", "English"},
        {all, "fr", "English"},
        {all, "", "English"},
        {{{"fr", "Français"}}, "de", "Français"},
        {{{"en", "English"}, {"fr", "Français"}}, "de", "English"},
        {{}, "de", ""},
    };
    for (const auto& c : cases) {
        ReleaseNote note;
        note.build = 1;
        note.notes = c.notes;
        EXPECT_EQ(note.text(c.language), c.text) << c.language;
    }
}

TEST(ReleaseNotes, TheFirstParagraphOfSeveralIsLeftOut) {
    const struct {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"Title\n\nFirst change\n\nSecond change", "First change\n\nSecond change"},
        {"One paragraph\nwith a line break", "One paragraph\nwith a line break"},
        {"Title\n\n\nIndented", "\nIndented"},
        {"Only a title\n\n", ""},
    };
    for (const auto& c : cases) {
        ReleaseNote note;
        note.notes = {{"en", c.stored}};
        EXPECT_EQ(note.text("en"), c.shown) << c.stored;
    }
}

// The feed as the app downloads it, from a web server on loopback.
class ReleaseNotesFeedTest : public ::testing::Test {
public:
    void serve(WebReply reply) {
        server = std::make_unique<testkit::LocalWebServer>([reply](const WebRequest&) { return reply; });
    }
    std::optional<std::vector<ReleaseNote>> fetch() {
        const WebService service("http://127.0.0.1:" + std::to_string(server->port()));
        std::optional<std::optional<std::vector<ReleaseNote>>> result;
        ReleaseNotesFeed::fetch(http, service, [&](auto notes) { result = std::move(notes); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 15000));
        return result ? *result : std::nullopt;
    }

    std::unique_ptr<testkit::LocalWebServer> server;
    QtHttpClient http;
};

TEST_F(ReleaseNotesFeedTest, AFeedWithNotes) {
    serve(WebReply::text(200, feed(item("56") + item("58", "<description><![CDATA[Faster]]></description>") +
                                   item("57"))));
    const auto notes = fetch();
    ASSERT_TRUE(notes);
    EXPECT_EQ(builds(*notes), (std::vector<std::int64_t>{58, 57, 56}));
    EXPECT_EQ((*notes)[0].text("en"), "Faster");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/updates/appcast.xml");
    EXPECT_NE(requests[0].head.find("Cache-Control: no-cache\r\n"), std::string::npos) << requests[0].head;
    EXPECT_EQ(requests[0].userAgent, "Vorlane");
}

TEST_F(ReleaseNotesFeedTest, EmptyTruncatedAndRefusedFeeds) {
    const std::string whole = feed(item("5"));
    const struct {
        std::string name;
        WebReply reply;
        std::optional<std::size_t> count;
    } cases[] = {
        {"an empty feed", WebReply::text(200, feed("")), 0},
        // The head promises more than comes before the connection closes.
        {"a truncated feed",
         WebReply::verbatim("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(whole.size()) +
                            "\r\nConnection: close\r\n\r\n" + whole.substr(0, whole.size() / 2)),
         std::nullopt},
        {"no content", WebReply::text(204, ""), std::nullopt},
        {"another success", WebReply::text(203, whole), std::nullopt},
        {"a server error", WebReply::text(500, whole), std::nullopt},
        {"not found", WebReply::text(404, "missing"), std::nullopt},
    };
    for (const auto& c : cases) {
        serve(c.reply);
        const auto notes = fetch();
        ASSERT_EQ(notes.has_value(), c.count.has_value()) << c.name;
        if (notes) {
            EXPECT_EQ(notes->size(), *c.count) << c.name;
        }
    }
}

TEST_F(ReleaseNotesFeedTest, NoServerAnswersAsAFailure) {
    serve(WebReply::text(200, feed(item("1"))));
    const std::uint16_t port = server->port();
    server.reset();
    const WebService service("http://127.0.0.1:" + std::to_string(port));
    std::optional<std::optional<std::vector<ReleaseNote>>> result;
    ReleaseNotesFeed::fetch(http, service, [&](auto notes) { result = std::move(notes); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 15000));
    EXPECT_FALSE(*result);
}

}  // namespace
}  // namespace vorlane
