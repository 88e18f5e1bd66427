// The journal page: paging by 20, day groups across local midnight, the app filter and the card
// of the last 24 hours, on the widget fixture's model.
#include <QAbstractButton>
#include <QDateTime>
#include <QMenu>

#include "app/services/Texts.h"
#include "app/ui/journal/JournalLine.h"
#include "app/ui/journal/JournalPage.h"
#include "app/ui/kit/ActivityStrip.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareMenu.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

class JournalPageTest : public PaneFixture {
protected:
    // `count` entries of a rule, a minute apart, the newest a minute before now.
    void addEntries(const std::optional<Uuid>& route, int count, Date newest) {
        for (int i = count - 1; i >= 0; --i) {
            model->history().append(JournalEvent::paused(), route, JournalEntry::Kind::info, newest - 60.0 * i);
        }
    }
    static int lines(QWidget& page) { return static_cast<int>(page.findChildren<JournalLine*>().size()); }
    static QAbstractButton* more(QWidget& page) { return child<QAbstractButton>(&page, "showMore"); }
    static std::vector<std::string> dayHeaders(QWidget& page) {
        std::vector<std::string> out;
        for (auto* label : page.findChildren<QLabel*>("dayHeader")) out.push_back(label->text().toStdString());
        return out;
    }
    // The filter menu as it opens: titles with their check marks.
    static std::vector<std::pair<std::string, bool>> menu(JournalPage& page) {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& item : page.filterItems()) out.emplace_back(item.title, item.checked);
        return out;
    }
    static QDateTime localMidnightBefore(Date date) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.unixTime()));
        return QDateTime(local.date(), QTime(0, 0));
    }
};

TEST_F(JournalPageTest, PagesTwentyAtATime) {
    struct Case {
        int entries;
        std::vector<std::pair<int, std::optional<int>>> presses;  // lines shown, "Show N more" offered
    };
    for (const Case& c : {Case{45, {{20, 20}, {40, 5}, {45, std::nullopt}}}, Case{20, {{20, std::nullopt}}},
                          Case{21, {{20, 1}, {21, std::nullopt}}}, Case{0, {{0, std::nullopt}}}}) {
        // Each case on a rule of its own, through the filter.
        const Uuid rule = Uuid::random();
        addEntries(rule, c.entries, model->now() - 60);
        JournalPage page(*model);
        page.setFilter(rule);
        for (const auto& [shown, offered] : c.presses) {
            EXPECT_EQ(lines(page), shown) << c.entries;
            ASSERT_EQ(more(page) != nullptr, offered.has_value()) << c.entries << " at " << shown;
            if (!offered) break;
            EXPECT_EQ(more(page)->text().toStdString(), localized("Show %lld more", {*offered}));
            more(page)->click();
            QApplication::processEvents();
        }
        EXPECT_EQ(hasLabel(&page, localized("No entries yet")), c.entries == 0);
    }
}

TEST_F(JournalPageTest, EntriesAroundLocalMidnightFallIntoTwoDaysNewestFirst) {
    const QDateTime midnight = localMidnightBefore(model->now());
    const Date before = Date::fromUnixTime(static_cast<double>(midnight.toSecsSinceEpoch()) - 30);
    const Date after = Date::fromUnixTime(static_cast<double>(midnight.toSecsSinceEpoch()) + 30);
    model->history().append(JournalEvent::paused(), browser.id, JournalEntry::Kind::info, before);
    model->history().append(JournalEvent::resumed(), browser.id, JournalEntry::Kind::info, after);
    model->history().append(JournalEvent::resumed(), mail.id, JournalEntry::Kind::info, after + 60);

    const auto groups = JournalPage::byDay(model->history().journalOf(std::nullopt));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, midnight.date());
    EXPECT_EQ(groups[1].first, midnight.date().addDays(-1));
    ASSERT_EQ(groups[0].second.size(), 2u);
    EXPECT_EQ(groups[0].second[0].date, after + 60) << "newest first within the day";

    JournalPage page(*model);
    const auto headers = dayHeaders(page);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0], JournalPage::dayTitle(midnight.date()));
    EXPECT_EQ(headers[1], JournalPage::dayTitle(midnight.date().addDays(-1)));
    EXPECT_EQ(QString::fromStdString(headers[0]), QString::fromStdString(headers[0]).toUpper());
    EXPECT_NE(headers[0].find(std::to_string(midnight.date().day())), std::string::npos);
}

TEST_F(JournalPageTest, TheAppFilterNarrowsLinesCardAndTitleAndStartsAgainAtOnePage) {
    addEntries(browser.id, 30, model->now() - 60);
    addEntries(mail.id, 25, model->now() - 30);
    addEntries(std::nullopt, 2, model->now() - 10);  // about all apps
    JournalPage page(*model);
    auto* filter = child<SquareMenu>(&page, "journalFilter");
    EXPECT_EQ(filter->text().toStdString(), localized("All apps"));
    EXPECT_EQ(menu(page), (std::vector<std::pair<std::string, bool>>{
                              {localized("All apps"), true}, {"", false}, {"Browser", false}, {"Mail", false}}));
    EXPECT_EQ(page.findChildren<ActivityStrip*>("appStrip").size(), 2);
    EXPECT_EQ(page.findChildren<ActivityStrip*>("appStrip").front()->height(), 18);
    // In the all-apps view a line about the whole system is named "All apps".
    EXPECT_TRUE(hasLabel(child(&page, "journalContent"), localized("All apps")));
    more(page)->click();
    QApplication::processEvents();
    EXPECT_EQ(page.shown(), 40);

    ASSERT_TRUE(choose(filter, "Mail"));
    QApplication::processEvents();
    EXPECT_EQ(page.filter(), mail.id);
    EXPECT_EQ(page.shown(), 20);
    EXPECT_EQ(filter->text().toStdString(), "Mail");
    EXPECT_EQ(lines(page), 20);
    EXPECT_TRUE(page.findChildren<QLabel*>("journalApp").isEmpty()) << "no name lines on an app's own journal";
    const auto strips = page.findChildren<ActivityStrip*>("appStrip");
    ASSERT_EQ(strips.size(), 1);
    EXPECT_EQ(strips.front()->height(), 44);
    EXPECT_EQ(more(page)->text().toStdString(), localized("Show %lld more", {5}));
    EXPECT_EQ(menu(page), (std::vector<std::pair<std::string, bool>>{
                              {localized("All apps"), false}, {"", false}, {"Browser", false}, {"Mail", true}}));
    more(page)->click();
    QApplication::processEvents();
    EXPECT_EQ(lines(page), 25) << "the lines about all apps never show under a filter";

    ASSERT_TRUE(choose(filter, localized("All apps")));
    EXPECT_EQ(page.filter(), std::nullopt);
    EXPECT_EQ(lines(page), 20);
}

TEST_F(JournalPageTest, AFilterWhoseAppIsGoneShowsAllAppsInTitleAndCardButKeepsItsLines) {
    addEntries(mail.id, 3, model->now() - 60);
    JournalPage page(*model);
    page.setFilter(mail.id);
    RoutingProfile p = model->profile();
    p.routes = {browser};
    model->profile.set(p);
    page.refresh();
    EXPECT_EQ(child<SquareMenu>(&page, "journalFilter")->text().toStdString(), localized("All apps"));
    EXPECT_EQ(page.findChildren<ActivityStrip*>("appStrip").size(), 1);
    EXPECT_EQ(lines(page), 3);
}

TEST_F(JournalPageTest, WithoutAppRulesTheCardHasItsTitleAxisAndLegendOnly) {
    model->profile.set(RoutingProfile{});
    JournalPage page(*model);
    auto* card = child(&page, "recentActivity");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->findChildren<ActivityStrip*>().isEmpty());
    for (const char* key : {"LAST 24 HOURS", "−24 h", "now", "Through proxy", "Unprotected"}) {
        EXPECT_TRUE(hasLabel(card, localized(key))) << key;
    }
    EXPECT_TRUE(hasLabel(&page, localized("No entries yet")));
}

// The title sits where every page's title sits, and the content lines up under it.
TEST_F(JournalPageTest, TheTitleAndTheContentShareTheOtherPagesLeftEdge) {
    JournalPage page(*model);
    page.resize(900, 700);
    page.show();
    QApplication::processEvents();
    PageHeader other("Apps", "Apps: 2");
    other.resize(900, 100);
    other.show();
    QApplication::processEvents();
    auto leftOf = [](QWidget* root, const QString& text) {
        for (auto* label : root->findChildren<QLabel*>()) {
            if (label->text() == text) return label->mapTo(root, QPoint(0, 0));
        }
        return QPoint(-1, -1);
    };
    const QPoint title = leftOf(&page, QString::fromStdString(localized("Log")));
    EXPECT_EQ(title.x(), leftOf(&other, "Apps").x());
    auto* card = child(&page, "recentActivity");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->mapTo(&page, QPoint(0, 0)).x(), title.x());
}

TEST_F(JournalPageTest, NewEntriesAppearAfterTheModelAnnouncesAChange) {
    JournalPage page(*model);
    addEntries(browser.id, 2, model->now());
    emit model->statusChanged();
    QApplication::processEvents();
    EXPECT_EQ(lines(page), 2);
}

}  // namespace
}  // namespace vorlane::testing
