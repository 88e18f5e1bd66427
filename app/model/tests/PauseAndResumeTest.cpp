// A pause the user asked for and its resume, headless: what the journal, the timelines, the
// protection checklist and the state lines say of it, with the service reporting the time it
// was stopped as it does after any stop.
#include "app/model/history/PauseSpans.h"
#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

class PauseAndResumeTest : public EditingFixture {
public:
    void SetUp() override {
        EditingFixture::SetUp();
        const std::string program = folder.write("apps/Notes/notes", "#!/bin/true\n", std::filesystem::perms::owner_all);
        // Notes runs, through Berlin, since long before the pause.
        notes = app("Notes", folder.file("apps/Notes"), AppMode::proxy, p1.id);
        notes.application.mainSigningID = "notes";
        notes.application.signingIDs = {"notes"};
        model->profile.mutate([this](RoutingProfile& p) { p.routes.push_back(notes); });
        harness.workspace.apps.push_back(
            RunningApp{4100, 1, harness.workspace.selfUid, program, harness.clock.now() - 300, true, 'S'});
        harness.prompts->answer = true;
        become(EngineAvailability::Kind::running);
        poll();
    }

    // The engine client says the engine's new state, as it does once a pause or resume went
    // through.
    void become(EngineAvailability::Kind kind) {
        model->availability.set(kind);
        settle();
        answerPushes();
    }
    // One status poll: the engine's answer while it runs (the proxies working, and the service's
    // incidents so far), the minute without it otherwise.
    void poll() {
        model->engine().refreshStatus();
        if (!harness.engine->waiting(FakeEngineClient::Request::Kind::status)) return;
        EngineStatus status;
        status.build = harness.environment.build;
        status.proxies = {ProxyHealth(p1.id, ProxyCheck::ok, "203.0.113.9"),
                          ProxyHealth(p2.id, ProxyCheck::ok, "203.0.113.10")};
        status.incidents = incidents;
        harness.engine->answer(FakeEngineClient::Request::Kind::status, Outcome<EngineStatus>::success(status));
    }
    void pollFor(double seconds) {
        for (double waited = 0; waited < seconds; waited += 3) {
            harness.clock.advance(3);
            poll();
        }
    }
    // The service, back after the resume, reports its stop as a gap from `start` to `end`.
    void serviceWasAway(Date start, Date end) {
        incidents.push_back(Incident{.id = Uuid::random(),
                                     .route = std::nullopt,
                                     .kind = Incident::Kind::unprotected,
                                     .start = start,
                                     .end = end,
                                     .refused = 0,
                                     .reason = "network extension was stopped",
                                     .affected = std::nullopt,
                                     .guarded = false,
                                     .unheld = false});
    }
    // Pauses for two minutes and resumes; the service starts `startTook` seconds after the
    // resume and says it was away since the pause.
    void pauseAndResume(double startTook) {
        model->engineControl().setPaused(true);
        become(EngineAvailability::Kind::paused);
        pausedAt = harness.clock.now();
        pollFor(120);
        model->engineControl().setPaused(false);
        resumedAt = harness.clock.now();
        harness.clock.advance(startTook);
        become(EngineAvailability::Kind::running);
        serviceWasAway(pausedAt + 0.4, resumedAt + startTook);
        pollFor(12);
    }
    std::vector<JournalEvent> journalEvents() const {
        std::vector<JournalEvent> out;
        for (const auto& entry : model->history().journal()) {
            if (entry.event) out.push_back(*entry.event);
        }
        return out;
    }

    AppRoute notes;
    std::vector<Incident> incidents;
    Date pausedAt, resumedAt;
};

TEST_F(PauseAndResumeTest, WhilePausedTheChecklistSaysNoPinnedTrafficIsRouted) {
    const auto ids = [this] {
        std::vector<std::string> out;
        for (const auto& item : model->protection().protectionChecks()) out.push_back(item.id);
        return out;
    };
    const auto hasProxyLine = [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& id) { return id.starts_with("proxy|"); });
    };
    ASSERT_TRUE(hasProxyLine(ids())) << "routing: the proxies' lines say where pinned traffic goes";
    ASSERT_NE(std::find(ids().begin(), ids().end(), "blocked"), ids().end());

    model->engineControl().setPaused(true);
    become(EngineAvailability::Kind::paused);
    pollFor(9);
    const auto pinsAndEngine = model->protection().engineAndPinItems();
    EXPECT_EQ(pinsAndEngine[0].title, "Vorlane is paused");
    EXPECT_EQ(pinsAndEngine[0].level, ProtectionItem::Level::bad);
    const auto checks = model->protection().protectionChecks();
    for (const auto& item : checks) {
        SCOPED_TRACE(item.id + ": " + item.title);
        EXPECT_TRUE(item.id == "rest" || item.level != ProtectionItem::Level::ok)
            << "a tick for a route that is not taken while paused";
    }
    EXPECT_EQ(checks.front().id, "rest");
    EXPECT_EQ(model->protection().protectionVerdict(), ProtectionVerdict::notProtected(1));
    // The state lines say paused, as they did.
    EXPECT_EQ(model->protection().routeState(notes).title, "Paused");

    model->engineControl().setPaused(false);
    become(EngineAvailability::Kind::running);
    poll();
    EXPECT_TRUE(hasProxyLine(ids())) << "routing again";
}

// The service reports the time it was stopped for the pause as a gap; the journal has said
// what it was already ("Vorlane paused", "Pause ended"), so no outage line of its own follows,
// and the timelines show the pause, not unprotected time.
TEST_F(PauseAndResumeTest, APauseIsNoOutage) {
    pauseAndResume(2);
    EXPECT_EQ(journalEvents(), (std::vector<JournalEvent>{JournalEvent::paused(), JournalEvent::resumed()}));
    for (const auto& entry : model->history().journal()) {
        EXPECT_NE(entry.kind, JournalEntry::Kind::outage) << entry.text;
        EXPECT_FALSE(entry.kind == JournalEntry::Kind::warning && entry.end) << entry.text;
    }
    EXPECT_TRUE(model->history().incidentsOf(notes.id, pausedAt - 60).empty());
    const auto bars = model->history().bars(notes.id, 30, 2, false, harness.clock.now());
    EXPECT_TRUE(std::none_of(bars.begin(), bars.end(),
                             [](const TimelineBar& bar) { return bar.kind == TimelineBar::Kind::unprotected; }));
    EXPECT_TRUE(std::any_of(bars.begin(), bars.end(),
                            [](const TimelineBar& bar) { return bar.kind == TimelineBar::Kind::paused; }));

    // A resume is when protection begins again: an app that has run since before it keeps the
    // connections it opened while paused, and is offered a relaunch, as after any gap.
    EXPECT_EQ(model->protection().routeState(notes).title, "Relaunch needed");
    EXPECT_FALSE(model->protection().protectionVerdict().isProtected);
}

// A service that took long to start after the resume left pinned apps unprotected from the
// resume on: that much is a gap of its own.
TEST_F(PauseAndResumeTest, WhatOutlastsThePauseIsAGapFromTheResumeOn) {
    pauseAndResume(300);
    const auto& journal = model->history().journal();
    ASSERT_EQ(journal.size(), 3u);
    const JournalEntry& gap = journal.back();
    ASSERT_TRUE(gap.event && std::holds_alternative<JournalEvent::Gap>(gap.event->value)) << gap.text;
    EXPECT_EQ(gap.date, resumedAt);
    EXPECT_EQ(gap.end, resumedAt + 300);
    EXPECT_DOUBLE_EQ(std::get<JournalEvent::Gap>(gap.event->value).lasted, 300);
}

TEST(PauseSpans, AGapOfTheServiceSeenInThePausesLight) {
    const Date at = Date::fromUnixTime(1'772'366'400);
    const std::vector<PauseSpan> pauses{{at, at + 120}, {at + 1000, std::nullopt}};
    const auto gap = [](Date start, Date end, std::optional<Uuid> route = std::nullopt,
                        Incident::Kind kind = Incident::Kind::unprotected) {
        return Incident{.id = Uuid::random(),
                        .route = route,
                        .kind = kind,
                        .start = start,
                        .end = end,
                        .refused = 0,
                        .reason = std::nullopt,
                        .affected = std::nullopt,
                        .guarded = false,
                        .unheld = false};
    };
    const struct {
        const char* name;
        Incident incident;
        std::optional<std::pair<Date, Date>> kept;  // its span when kept
    } cases[] = {
        {"the pause", gap(at + 0.5, at + 122), std::nullopt},
        {"stopped a moment before its line", gap(at - 5, at + 122), std::nullopt},
        {"a slow start after the resume", gap(at + 0.5, at + 140), std::nullopt},
        {"a start slower than that: from the resume on", gap(at + 0.5, at + 141), std::pair{at + 120, at + 141}},
        {"away before the pause", gap(at - 30, at + 122), std::pair{at - 30, at + 122}},
        {"away after the resume", gap(at + 200, at + 260), std::pair{at + 200, at + 260}},
        {"a pause still under way", gap(at + 1000.3, at + 1100), std::nullopt},
        {"a cut-off of a route", gap(at + 1, at + 100, Uuid::random(), Incident::Kind::cutOff), std::pair{at + 1, at + 100}},
        {"an update", gap(at + 1, at + 100, std::nullopt, Incident::Kind::update), std::pair{at + 1, at + 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = outsidePauses(c.incident, pauses);
        ASSERT_EQ(kept.has_value(), c.kept.has_value());
        if (!kept) continue;
        EXPECT_EQ(kept->start, c.kept->first);
        EXPECT_EQ(kept->end, c.kept->second);
        EXPECT_EQ(kept->id, c.incident.id);
    }
}

TEST(PauseSpans, FromTheJournalsPauseAndResumeLinesInDateOrder) {
    const Date at = Date::fromUnixTime(1'772'366'400);
    const auto line = [](JournalEvent event, Date date, std::optional<Uuid> route = std::nullopt) {
        return JournalEntry{Uuid::random(), date, route, JournalEntry::Kind::info, "", std::nullopt, std::move(event)};
    };
    const std::vector<JournalEntry> journal{
        line(JournalEvent::paused(), at),
        line(JournalEvent::resumed(), at + 60),
        line(JournalEvent::gap(30, std::nullopt, {}, false), at - 100),  // dated at its start
        line(JournalEvent::resumed(), at + 70),                          // no pause to end
        line(JournalEvent::paused(), at + 200),
        line(JournalEvent::paused(), at + 210),  // already paused
    };
    const auto spans = pausesIn(journal);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].from, at);
    EXPECT_EQ(spans[0].to, at + 60);
    EXPECT_EQ(spans[1].from, at + 200);
    EXPECT_FALSE(spans[1].to);
}

}  // namespace
}  // namespace vorlane::testing
