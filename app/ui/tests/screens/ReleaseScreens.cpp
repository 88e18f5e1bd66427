// Pictures of the What's new sheet (loading, the list, no releases, a failed download) and of
// the feedback sheet in each phase.
#include <QApplication>

#include "app/services/BuildInfo.h"
#include "app/ui/feedback/FeedbackSheet.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"
#include "app/ui/whatsnew/WhatsNewSheet.h"

namespace vorlane::testing {
namespace {

const std::string kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:vorlane="https://vorlane.app/xml/updates"><channel><title>Vorlane</title>
<item><vorlane:version>58</vorlane:version><vorlane:shortVersionString>1.5</vorlane:shortVersionString>
<pubDate>Mon, 10 Mar 2025 09:00:00 GMT</pubDate>
<description><![CDATA[Vorlane 1.5

Sites can be grouped by zone: one rule for every site of a country.

The pill remembers where you left it on each screen.]]></description></item>
<item><vorlane:version>57</vorlane:version><vorlane:shortVersionString>1.4</vorlane:shortVersionString>
<pubDate>Tue, 04 Mar 2025 10:15:00 GMT</pubDate>
<description>Vorlane 1.4

Faster proxy checks, and a log that keeps a week of dropouts.</description></item>
<item><vorlane:version>56</vorlane:version><vorlane:shortVersionString>1.3</vorlane:shortVersionString>
<description>Vorlane 1.3

First public release.</description></item>
</channel></rss>)";

class ReleaseScreens : public PaneFixture {
protected:
    WhatsNewSheet* whatsNew(std::optional<Outcome<HttpResponse>> answer) {
        auto* sheet = new WhatsNewSheet(harness.http, WebService(), harness.urls, 57);
        sheet->setWindowFlags(Qt::Widget);
        sheet->load();
        if (answer) {
            auto done = std::move(harness.http.gets.back().second);
            harness.http.gets.pop_back();
            done(std::move(*answer));
        }
        return sheet;
    }
    FeedbackSheet* feedback(const std::string& message, std::optional<int> answer = std::nullopt) {
        auto* form = new FeedbackForm(FeedbackSender(harness.http, WebService(), BuildInfo{"com.vorlane.app", "1.4", 57, ""},
                                                     "Debian GNU/Linux 12 (bookworm)"),
                                      "en_US");
        auto* sheet = new FeedbackSheet(form, harness.urls);
        sheet->setWindowFlags(Qt::Widget);
        sheet->editor()->setValue(message);
        if (!message.empty() && message.size() <= 5000) {
            sheet->emailField()->setValue("me@example.test");
            form->send();
            if (answer) {
                auto done = std::move(harness.http.posts.back().done);
                harness.http.posts.pop_back();
                done(Outcome<HttpResponse>::success(HttpResponse{*answer, ""}));
            }
        }
        return sheet;
    }
};

TEST_F(ReleaseScreens, WhatsNewSheet) {
    EXPECT_TRUE(gallery::shoot("whatsnew-loading", [this] { return whatsNew(std::nullopt); }));
    EXPECT_TRUE(gallery::shoot("whatsnew-releases",
                               [this] { return whatsNew(Outcome<HttpResponse>::success(HttpResponse{200, kFeed})); }));
    EXPECT_TRUE(gallery::shoot("whatsnew-no-releases", [this] {
        return whatsNew(Outcome<HttpResponse>::success(
            HttpResponse{200, "<rss version=\"2.0\"><channel><title>Vorlane</title></channel></rss>"}));
    }));
    EXPECT_TRUE(gallery::shoot("whatsnew-failed",
                               [this] { return whatsNew(Outcome<HttpResponse>::failure("no connection")); }));
}

TEST_F(ReleaseScreens, FeedbackSheet) {
    const std::string message = "The pill is great. Could the log show which app dropped?\n\nThanks!";
    EXPECT_TRUE(gallery::shoot("feedback-empty", [this] { return feedback(""); }));
    std::string tooLong;
    while (tooLong.size() <= 5000) tooLong += "The proxy drops every few minutes when the laptop wakes up. ";
    EXPECT_TRUE(gallery::shoot("feedback-too-long", [this, tooLong] { return feedback(tooLong); }));
    EXPECT_TRUE(gallery::shoot("feedback-sending", [this, message] { return feedback(message); }));
    EXPECT_TRUE(gallery::shoot("feedback-failed", [this, message] { return feedback(message, 500); }));
    EXPECT_TRUE(gallery::shoot("feedback-sent", [this, message] { return feedback(message, 201); }));
}

}  // namespace
}  // namespace vorlane::testing
