// The What's new and feedback sheets over fakes: what each answer of the feed shows, the marks
// and order of the releases, dates and texts in the interface language, the form's phases as
// the user meets them, and sheets closed (or gone) before their request answers.
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include "app/services/BuildInfo.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/feedback/FeedbackSheet.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/Tag.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/whatsnew/WhatsNewSheet.h"

namespace vorlane::testing {
namespace {

using State = WhatsNewSheet::State;
using Phase = FeedbackForm::Phase;

std::string feed(const std::string& items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:vorlane=\"https://vorlane.app/xml/updates\">"
           "<channel><title>Vorlane</title>" +
           items + "</channel></rss>";
}

std::string item(int build, const std::string& version, const std::string& inside = "") {
    return "<item><vorlane:version>" + std::to_string(build) + "</vorlane:version><vorlane:shortVersionString>" +
           version + "</vorlane:shortVersionString>" + inside + "</item>";
}

class ReleaseSheets : public PaneFixture {
public:
    // Answers the oldest download.
    void answer(Outcome<HttpResponse> outcome) {
        ASSERT_FALSE(harness.http.gets.empty());
        auto done = std::move(harness.http.gets.front().second);
        harness.http.gets.erase(harness.http.gets.begin());
        done(std::move(outcome));
    }
    void answer(int status, std::string body) { answer(Outcome<HttpResponse>::success(HttpResponse{status, std::move(body)})); }
    void answerPost(int status) {
        ASSERT_FALSE(harness.http.posts.empty());
        auto done = std::move(harness.http.posts.front().done);
        harness.http.posts.erase(harness.http.posts.begin());
        done(Outcome<HttpResponse>::success(HttpResponse{status, ""}));
    }

    std::unique_ptr<WhatsNewSheet> whatsNew(std::int64_t build) {
        auto sheet = std::make_unique<WhatsNewSheet>(harness.http, WebService(), harness.urls, build);
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }
    std::unique_ptr<FeedbackSheet> feedback() {
        auto* form = new FeedbackForm(FeedbackSender(harness.http, WebService(), BuildInfo{"com.vorlane.app", "1.4", 57, ""},
                                                     "Debian GNU/Linux 12 (bookworm)"),
                                      "en_US");
        auto sheet = std::make_unique<FeedbackSheet>(form, harness.urls);
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }

    // Heading, mark and date of each entry, in list order.
    static std::vector<std::vector<std::string>> entries(WhatsNewSheet& sheet) {
        std::vector<std::vector<std::string>> out;
        for (auto* entry : sheet.list()->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!entry->objectName().startsWith("release-")) continue;
            std::vector<std::string> pieces{child<QLabel>(entry, "heading")->text().toStdString()};
            auto* tag = child<Tag>(entry, "mark");
            pieces.push_back(tag ? tag->text().toStdString() : "");
            auto* date = child<QLabel>(entry, "date");
            pieces.push_back(date ? date->text().toStdString() : "");
            out.push_back(pieces);
        }
        return out;
    }
};

TEST_F(ReleaseSheets, ReleasesNewestFirstWithTheirMarks) {
    const std::string items = item(56, "1.3") + item(58, "1.5", "<pubDate>Tue, 04 Mar 2025 10:15:00 GMT</pubDate>") +
                              item(57, "");
    const struct {
        std::int64_t running;
        std::vector<std::string> marks;
    } cases[] = {
        {57, {"New", "This version", ""}},
        {0, {"New", "New", "New"}},  // a build without a number of its own
        {99, {"", "", ""}},
    };
    for (const auto& c : cases) {
        auto sheet = whatsNew(c.running);
        EXPECT_EQ(sheet->state(), State::loading);
        ASSERT_EQ(harness.http.requests.back().url, "https://vorlane.app/updates/appcast.xml");
        answer(200, feed(items));
        ASSERT_EQ(sheet->state(), State::notes);
        const auto shown = entries(*sheet);
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0][0], "1.5 (58)");
        EXPECT_EQ(shown[1][0], " (57)");
        EXPECT_EQ(shown[2][0], "1.3 (56)");
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(shown[i][1], c.marks[i]) << c.running << " #" << i;
        // Only the dated release has a date piece.
        EXPECT_FALSE(shown[0][2].empty());
        EXPECT_EQ(shown[1][2], "");
        EXPECT_EQ(shown[2][2], "");
    }
}

TEST_F(ReleaseSheets, EachAnswerOfTheFeedShowsSomething) {
    const struct {
        std::string name;
        Outcome<HttpResponse> outcome;
        State state;
        std::string message;
    } cases[] = {
        {"an empty feed", Outcome<HttpResponse>::success({200, feed("")}), State::noReleases,
         "No releases yet. They will be listed here."},
        {"a server error", Outcome<HttpResponse>::success({500, feed(item(1, "1.0"))}), State::failed,
         "Couldn't load the list of changes. It's also on vorlane.app"},
        {"a truncated feed", Outcome<HttpResponse>::success({200, feed(item(1, "1.0")).substr(0, 90)}), State::failed,
         "Couldn't load the list of changes. It's also on vorlane.app"},
        {"no connection", Outcome<HttpResponse>::failure("Connection refused"), State::failed,
         "Couldn't load the list of changes. It's also on vorlane.app"},
    };
    for (const auto& c : cases) {
        auto sheet = whatsNew(57);
        EXPECT_TRUE(child(sheet.get(), "loading")->isVisible()) << c.name;
        answer(c.outcome);
        EXPECT_EQ(sheet->state(), c.state) << c.name;
        // The loading row never outlives the answer.
        EXPECT_FALSE(child(sheet.get(), "loading")->isVisible()) << c.name;
        auto* message = child<QLabel>(sheet.get(), "message");
        EXPECT_TRUE(message->isVisible()) << c.name;
        EXPECT_EQ(message->text().toStdString(), c.message) << c.name;
        EXPECT_FALSE(sheet->list()->isVisible()) << c.name;
        // The content area keeps its least height whatever it shows.
        EXPECT_GE(child(sheet.get(), "content")->height(), WhatsNewSheet::kMinimumContent) << c.name;
    }
}

TEST_F(ReleaseSheets, TheFeedIsAskedOnceAndTheChangeLogOpensInTheBrowser) {
    auto sheet = whatsNew(57);
    sheet->hide();
    sheet->show();
    QApplication::processEvents();
    EXPECT_EQ(harness.http.gets.size(), 1u);
    QTest::mouseClick(child<QAbstractButton>(sheet.get(), "allReleases"), Qt::LeftButton);
    EXPECT_EQ(harness.urls.opened, (std::vector<std::string>{"https://vorlane.app/changelog/"}));
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(ReleaseSheets, NotesAreShownAsPlainTextInTheInterfaceLanguage) {
    auto sheet = whatsNew(57);
    answer(200, feed(item(57, "1.4",
                          "<description><![CDATA[Title\n\n<b>Faster</b> & <a href=\"x\">safer</a>]]></description>"
                          "<description xml:lang=\"de\">Titel\n\nSchneller</description>")));
    auto* text = sheet->list()->widget()->findChild<QLabel*>("text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text().toStdString(), "<b>Faster</b> & <a href=\"x\">safer</a>");
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);

    const struct {
        QLocale locale;
        std::string language;
    } languages[] = {
        {QLocale("de_DE"), "de"},
        {QLocale("de_CH"), "de"},
        {QLocale("en_US"), "en"},
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China), "zh-Hans"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan), "zh-Hant"},
        {QLocale("uk_UA"), "uk"},
    };
    for (const auto& l : languages) EXPECT_EQ(WhatsNewSheet::noteLanguage(l.locale), l.language) << l.language;

    const QDateTime date(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(WhatsNewSheet::dateText(date, QLocale("en_US")), "March 4, 2025");
    EXPECT_EQ(WhatsNewSheet::dateText(date, QLocale("de_DE")), "4. M\u00e4rz 2025");
    EXPECT_EQ(WhatsNewSheet::dateText(date, QLocale("fr_FR")), "4 mars 2025");
}

TEST_F(ReleaseSheets, AWhatsNewSheetClosedOrGoneBeforeTheAnswerIsLeftAlone) {
    auto closed = whatsNew(57);
    closed->reject();
    answer(200, feed(item(57, "1.4")));
    EXPECT_EQ(closed->state(), State::loading);
    EXPECT_EQ(closed->list()->widget(), nullptr);

    // Presented over a page, as the pages do: deleted when it closes.
    QWidget page;
    page.show();
    QPointer<WhatsNewSheet> presented = presentWhatsNewSheet(&page, *model, BuildInfo{"com.vorlane.app", "1.4", 57, ""});
    QApplication::processEvents();
    ASSERT_EQ(harness.http.gets.size(), 1u);
    presented->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(presented.isNull());
    answer(200, feed(item(57, "1.4")));  // nothing left to touch; the sanitizer watches
}

TEST_F(ReleaseSheets, TheFeedbackFormThroughItsPhases) {
    auto sheet = feedback();
    auto* send = sheet->sendButton();
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(child<QLabel>(sheet.get(), "meta")->text().toStdString(),
              "Vorlane 1.4 (57) \u00b7 Debian GNU/Linux 12 (bookworm) \u00b7 en_US");

    sheet->editor()->setValue(std::string(5001, 'a'));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(sheet->counter()->isVisible());
    EXPECT_EQ(sheet->counter()->text().toStdString(), "5001 of 5000 characters");
    sheet->editor()->setValue(std::string(5000, 'a'));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(sheet->counter()->isVisible());

    sheet->editor()->setValue("\n  It works\n\n");
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_EQ(harness.http.posts.size(), 1u);
    EXPECT_EQ(harness.http.posts[0].request.url, "https://vorlane.app/api/feedback");
    EXPECT_EQ(harness.http.posts[0].body,
              "{\"email\":\"\",\"message\":\"It works\",\"meta\":\"Vorlane 1.4 (57) \u00b7 Debian GNU/Linux 12 (bookworm) "
              "\u00b7 en_US\"}");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(child(sheet.get(), "sending")->isVisible());
    EXPECT_TRUE(sheet->editor()->isEnabled());  // the text stays editable while it goes

    answerPost(500);
    EXPECT_EQ(sheet->form().phase(), Phase::failed);
    EXPECT_TRUE(sheet->failure()->isVisible());
    EXPECT_FALSE(child(sheet.get(), "sending")->isVisible());
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(sheet->editor()->value(), "\n  It works\n\n");
    emit sheet->failure()->linkActivated("mailto:support@vorlane.app");
    EXPECT_EQ(harness.urls.opened, (std::vector<std::string>{"mailto:support@vorlane.app"}));

    // Return sends again; the failure text goes while it is sent.
    sheet->emailField()->setFocus();
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    ASSERT_EQ(harness.http.posts.size(), 1u);
    EXPECT_FALSE(sheet->failure()->isVisible());
    answerPost(201);
    EXPECT_TRUE(sheet->thanks()->isVisible());
    EXPECT_FALSE(child(sheet.get(), "compose")->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(ReleaseSheets, InAGermanInterface) {
    const auto table = StringsTable::parse(
        "\"Couldn't send. Your text is still here: try again, or write to %@\" = "
        "\"Nicht <b>gesendet</b> & so: schreibe an %@\";\n"
        "\"This version\" = \"Diese Version\";\n");
    ASSERT_TRUE(table);
    TextCatalog::install(std::make_shared<const StringsTable>(*table), QLocale(QLocale::German, QLocale::Germany));
    struct Restore {
        ~Restore() { TextCatalog::install(nullptr, QLocale::c()); }
    } restore;

    // The German release text and a German date.
    auto sheet = whatsNew(57);
    answer(200, feed(item(57, "1.4",
                          "<pubDate>Tue, 04 Mar 2025 10:15:00 GMT</pubDate>"
                          "<description>Title\n\nFaster</description>"
                          "<description xml:lang=\"de\">Titel\n\nSchneller</description>")));
    const auto shown = entries(*sheet);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][1], "Diese Version");
    EXPECT_EQ(shown[0][2], "4. M\u00e4rz 2025");
    EXPECT_EQ(sheet->list()->widget()->findChild<QLabel*>("text")->text().toStdString(), "Schneller");

    // The failure text is markup for its link only: the translation's own characters are text.
    auto form = feedback();
    EXPECT_EQ(form->failure()->text().toStdString(),
              "Nicht &lt;b&gt;gesendet&lt;/b&gt; &amp; so: schreibe an <a href=\"mailto:support@vorlane.app\" "
              "style=\"color:" + Palette::red()().name().toStdString() + "\">support@vorlane.app</a>");
}

TEST_F(ReleaseSheets, AFeedbackSheetClosedOrGoneWhileSendingIsLeftAlone) {
    auto sheet = feedback();
    sheet->editor()->setValue("Hello");
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    answerPost(201);
    EXPECT_EQ(sheet->form().phase(), Phase::sending);
    EXPECT_FALSE(sheet->thanks()->isVisible());

    QWidget page;
    page.show();
    QPointer<FeedbackSheet> presented = presentFeedbackSheet(&page, *model, BuildInfo{"com.vorlane.app", "1.4", 57, ""});
    QApplication::processEvents();
    presented->editor()->setValue("Hello");
    QTest::mouseClick(presented->sendButton(), Qt::LeftButton);
    ASSERT_EQ(harness.http.posts.size(), 1u);
    presented->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(presented.isNull());
    answerPost(201);  // nothing left to touch; the sanitizer watches
}

}  // namespace
}  // namespace vorlane::testing
