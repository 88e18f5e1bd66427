// A pause the user asked for and its resume, headless: what the journal, the timelines, the
// protection checklist and the state lines say of it, with the service reporting the time it
// was stopped as it does after any stop.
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

// The service, stopped for the pause, reports the time it was away as a gap like any other: the
// journal tells the pause by its own two lines and the gap by a third, dated at the gap's start,
// naming the pinned app that ran through it (and the pinned sites, an app with windows having
// run); the timelines show the gap's time as unprotected, the paused minutes beneath it included.
TEST_F(PauseAndResumeTest, APauseAndTheGapTheServiceReportsHaveEachTheirLines) {
    pauseAndResume(2);
    const auto& journal = model->history().journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].event, JournalEvent::paused());
    EXPECT_EQ(journal[1].event, JournalEvent::resumed());
    const JournalEntry& gap = journal[2];
    const double lasted = (resumedAt + 2) - (pausedAt + 0.4);
    EXPECT_EQ(gap.event, JournalEvent::gap(lasted, "network extension was stopped", {"Notes"}, true));
    EXPECT_EQ(gap.kind, JournalEntry::Kind::warning);
    EXPECT_EQ(gap.date, pausedAt + 0.4);
    EXPECT_EQ(gap.end, resumedAt + 2);
    EXPECT_EQ(gap.shownText(harness.clock.now()),
              "The Vorlane service wasn’t running for 2 min (the Vorlane service was stopped). Could have connected "
              "directly: Notes, pinned sites in other apps");
    EXPECT_EQ(model->history().incidentsOf(notes.id, pausedAt - 60).size(), 1u);

    const auto bars = model->history().bars(notes.id, 30, 2, false, harness.clock.now());
    for (const auto& bar : bars) {
        const Date from = Date::fromUnixTime(static_cast<double>(bar.start) * 60.0);
        const bool overlapped = pausedAt + 0.4 < from + 120 && resumedAt + 2 >= from;
        EXPECT_EQ(bar.kind == TimelineBar::Kind::unprotected, overlapped) << bar.start;
    }
    EXPECT_TRUE(std::none_of(bars.begin(), bars.end(),
                             [](const TimelineBar& bar) { return bar.kind == TimelineBar::Kind::paused; }));

    // A resume is when protection begins again: an app that has run since before it keeps the
    // connections it opened while paused, and is offered a relaunch, as after any gap.
    EXPECT_EQ(model->protection().routeState(notes).title, "Relaunch needed");
    EXPECT_FALSE(model->protection().protectionVerdict().isProtected);
}

}  // namespace
}  // namespace vorlane::testing
