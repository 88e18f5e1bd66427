// The journal excerpt of a pane, the colours and name lines of journal lines, and the summary of
// a rule's day, on the widget fixture's model.
#include <QAbstractButton>

#include "app/services/Texts.h"
#include "app/ui/journal/DayTimeline.h"
#include "app/ui/journal/JournalLine.h"
#include "app/ui/journal/RouteJournal.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

class JournalViews : public PaneFixture {
protected:
    void addEntries(std::optional<Uuid> route, int count, JournalEntry::Kind kind = JournalEntry::Kind::info) {
        for (int i = 0; i < count; ++i) {
            model->history().append(JournalEvent::paused(), route, kind, model->now() - 600 + i);
        }
    }
    Incident incident(Incident::Kind kind, const std::optional<Uuid>& route, double seconds) {
        Incident out;
        out.kind = kind;
        out.route = route;
        out.end = model->now() - 60;
        out.start = out.end - seconds;
        if (!route) out.affected = std::vector<Uuid>{browser.id, chat.id};
        return out;
    }
    void ingest(std::vector<Incident> incidents) {
        EngineStatus status;
        status.incidents = std::move(incidents);
        // An unprotected period concerns the rules that were active then.
        model->history().ingest(model->profile(), status, false, model->now(),
                                [this](Date) { return std::set<Uuid>{browser.id, chat.id}; });
    }
};

TEST_F(JournalViews, TheExcerptShowsTheEightNewestLinesOfItsRuleAndTheLinkOnlyWhenThereAreAny) {
    struct Case {
        int entries;
        int lines;
        bool link;
    };
    for (const Case c : {Case{0, 0, false}, Case{8, 8, true}, Case{9, 8, true}, Case{20, 8, true}}) {
        const Uuid rule = Uuid::random();
        addEntries(rule, c.entries);
        addEntries(std::nullopt, 3);  // about the whole system: never in a rule's excerpt
        addEntries(mail.id, 2);
        RouteJournal excerpt(*model, rule);
        EXPECT_EQ(excerpt.findChildren<JournalLine*>().size(), c.lines) << c.entries;
        EXPECT_EQ(child(&excerpt, "fullLog") != nullptr, c.link) << c.entries;
        EXPECT_EQ(hasLabel(&excerpt, localized("All quiet. Dropouts, route changes and launches will show up here.")),
                  c.entries == 0);
    }
}

TEST_F(JournalViews, FullLogOpensTheJournalSection) {
    addEntries(browser.id, 1);
    RouteJournal excerpt(*model, browser.id);
    child<QAbstractButton>(&excerpt, "fullLog")->click();
    EXPECT_EQ(model->section(), HubSection::journal);
}

TEST_F(JournalViews, LineColoursByKind) {
    struct Case {
        JournalEntry::Kind kind;
        bool ended;
        QColor colour;
    };
    for (const Case& c : {Case{JournalEntry::Kind::info, false, Palette::grey()()},
                          Case{JournalEntry::Kind::change, false, Palette::blue()()},
                          Case{JournalEntry::Kind::outage, false, Palette::dropout()()},
                          Case{JournalEntry::Kind::recovered, false, Palette::accent()()},
                          Case{JournalEntry::Kind::warning, false, Palette::amber()()},
                          Case{JournalEntry::Kind::warning, true, Palette::unprotected()()}}) {
        JournalEntry entry;
        entry.kind = c.kind;
        if (c.ended) entry.end = Date{};
        EXPECT_EQ(JournalLines::color(entry), c.colour) << rawValue(c.kind) << c.ended;
    }
}

TEST_F(JournalViews, TheNameLineNamesTheAppAllAppsOrNothing) {
    struct Case {
        std::optional<Uuid> route;
        std::optional<std::string> name;
    };
    for (const Case& c : {Case{browser.id, "Browser"}, Case{std::nullopt, localized("All apps")},
                          Case{chat.id, std::nullopt}, Case{Uuid::random(), std::nullopt}}) {
        JournalEntry entry;
        entry.route = c.route;
        entry.text = "a line";
        EXPECT_EQ(JournalLines::appName(*model, entry), c.name);
        JournalLine line(*model, entry, true);
        EXPECT_EQ(child(&line, "journalApp") != nullptr, c.name.has_value());
        JournalLine withoutName(*model, entry, false);
        EXPECT_EQ(child(&withoutName, "journalApp"), nullptr);
    }
}

TEST_F(JournalViews, TheTimeColumnKeepsItsWidthBesideALongWrappedText) {
    JournalEntry entry;
    entry.route = browser.id;
    entry.text = std::string(400, 'x') + " " + std::string(300, 'y');
    JournalLine line(*model, entry, true);
    line.setFixedWidth(300);
    line.show();
    QApplication::processEvents();
    EXPECT_EQ(child(&line, "journalTime")->width(), JournalLine::kTimeWidth);
    auto* text = child<QLabel>(&line, "journalText");
    EXPECT_GE(text->height(), 2 * text->fontMetrics().height());
    EXPECT_EQ(text->text().size(), 701);
}

TEST_F(JournalViews, TheDaySummaryAddsUpTheIncidentsOfTheRule) {
    using K = Incident::Kind;
    const std::string route = localized("Through proxy");
    const std::string none = localized("Dropouts: none");
    // The gap ended before the dropouts began: they claim no leaks.
    auto gap = incident(K::unprotected, std::nullopt, 600);
    gap.start = gap.start - 1000;
    gap.end = gap.end - 1000;
    ingest({incident(K::cutOff, browser.id, 30), incident(K::cutOff, browser.id, 90),
            incident(K::cutOff, mail.id, 500),  // another rule's
            gap, incident(K::update, std::nullopt, 60)});

    const auto app = DayTimeline::summary(*model, browser.id, AppMode::proxy, false);
    ASSERT_EQ(app.size(), 4u);
    EXPECT_EQ(app[0], (DayTimeline::SummaryLine{Palette::accent()(), route}));
    EXPECT_EQ(app[1].colour, Palette::dropout()());
    EXPECT_EQ(app[1].text, localized("Dropouts: %lld, %@ in total. The proxy didn’t respond, the app had no network, "
                                     "there were no IP leaks",
                                     {2, JournalEvent::durationText(120)}));
    EXPECT_EQ(app[2].colour, Palette::unprotected()());
    EXPECT_EQ(app[3].colour, Palette::faint()());
    EXPECT_NE(app[3].text.find("The app was paused"), std::string::npos);

    // A site counts updates as unprotected time, in its wording.
    const auto site = DayTimeline::summary(*model, chat.id, AppMode::blocked, true);
    ASSERT_EQ(site.size(), 4u);
    EXPECT_EQ(site[0], (DayTimeline::SummaryLine{Palette::ink()(), localized("No network")}));
    EXPECT_EQ(site[1].text, none);
    EXPECT_EQ(site[3].colour, Palette::unprotected()());
    EXPECT_NE(site[3].text.find("Apps that are not pinned"), std::string::npos);

    // Untouched by any incident: the route and "none".
    const auto quiet = DayTimeline::summary(*model, shop.id, AppMode::direct, true);
    EXPECT_EQ(quiet, (std::vector<DayTimeline::SummaryLine>{{Palette::grey()(), localized("Regular network")},
                                                             {Palette::dropout()(), none}}));
}

// The extension counts refusals only while it runs: the dropouts claim no leaks unless a gap
// without the guard overlapped one of them. Guarded gaps are summed apart from unprotected time.
TEST_F(JournalViews, TheDaySummaryClaimsNoLeaksOnlyWhereNoUnguardedGapOverlappedADropout) {
    using K = Incident::Kind;
    const auto shifted = [](Incident incident, double by) {
        incident.id = Uuid::random();
        incident.start = incident.start - by;
        incident.end = incident.end - by;
        return incident;
    };
    auto guarded = incident(K::unprotected, std::nullopt, 600);
    guarded.guarded = true;
    const auto laterGap = shifted(incident(K::unprotected, std::nullopt, 20), -30);  // after the dropout
    ingest({incident(K::cutOff, browser.id, 30), guarded, laterGap});

    const auto lines = DayTimeline::summary(*model, browser.id, AppMode::proxy, false);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].text, localized("Dropouts: %lld, %@ in total. The proxy didn’t respond, the app had no network, "
                                       "there were no IP leaks",
                                       {1, JournalEvent::durationText(30)}));
    EXPECT_EQ(lines[2].colour, Palette::unprotected()());
    EXPECT_NE(lines[2].text.find("Unprotected: 1, 20 s"), std::string::npos) << lines[2].text;
    EXPECT_EQ(lines[3].colour, Palette::faint()());
    EXPECT_EQ(lines[3].text, localized("Guarded gaps: %lld, %@ in total. The Vorlane service wasn’t running, pinned "
                                       "apps were kept offline and other apps’ lookups of proxied or blocked sites "
                                       "held back",
                                       {1, JournalEvent::durationText(600)}));

    ingest({shifted(incident(K::unprotected, std::nullopt, 20), 10)});  // overlaps the dropout
    EXPECT_EQ(DayTimeline::summary(*model, browser.id, AppMode::proxy, false)[1].text,
              localized("Dropouts: %lld, %@ in total. The proxy didn’t respond and connections were held back, but "
                        "the Vorlane service wasn’t running for part of this time and nothing kept the app offline "
                        "then",
                        {1, JournalEvent::durationText(30)}));
}

// Nor where, by the service's own counts, not all of the app's traffic was held in a dropout.
TEST_F(JournalViews, TheDaySummaryClaimsNoLeaksForADropoutTheServiceCouldNotHoldWhole) {
    auto dropout = incident(Incident::Kind::cutOff, browser.id, 30);
    dropout.unheld = true;
    ingest({dropout});
    EXPECT_EQ(DayTimeline::summary(*model, browser.id, AppMode::proxy, false)[1].text,
              localized("Dropouts: %lld, %@ in total. The proxy didn’t respond and connections were held back, but "
                        "Vorlane couldn’t follow all of the app’s traffic then, so some of it may have gone out "
                        "directly",
                        {1, JournalEvent::durationText(30)}));
}

TEST_F(JournalViews, AnIncidentThatEndsWhereItStartsCountsAsOneSecond) {
    ingest({incident(Incident::Kind::cutOff, browser.id, 0)});
    const auto lines = DayTimeline::summary(*model, browser.id, AppMode::proxy, false);
    EXPECT_NE(lines[1].text.find(JournalEvent::durationText(1)), std::string::npos);
}

}  // namespace
}  // namespace vorlane::testing
