// Pictures of the journal page on a sample day and after a pause, the panes' day timeline, and
// the pill in every tone, short and long, in both looks.
#include <QLocale>
#include <QPainter>
#include <tuple>

#include "app/model/AppModel.h"
#include "app/ui/journal/DayTimeline.h"
#include "app/ui/journal/JournalPage.h"
#include "app/ui/journal/RouteJournal.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/pill/PillView.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"

namespace vorlane::testing {
namespace {

class JournalScreens : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        model->history().seedSamples(model->profile(), model->now());
        // Lines around local midnight, so that the page shows two days.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(model->now().unixTime()));
        const Date midnight = Date::fromUnixTime(static_cast<double>(QDateTime(local.date(), QTime(0, 0)).toSecsSinceEpoch()));
        model->history().append(JournalEvent::route(AppMode::bypass, std::nullopt), mail.id, JournalEntry::Kind::change,
                                midnight - 120);
        model->history().append(JournalEvent::opened("Browser", "Europe/Berlin"), browser.id, JournalEntry::Kind::info,
                                midnight + 300);
    }
};

TEST_F(JournalScreens, JournalPage) {
    EXPECT_TRUE(gallery::shoot("journal-page", [this] {
        auto* page = new JournalPage(*model);
        page->setFixedSize(880, 900);
        return page;
    }));
    EXPECT_TRUE(gallery::shoot("journal-page-one-app", [this] {
        auto* page = new JournalPage(*model);
        page->setFilter(browser.id);
        page->setFixedSize(880, 700);
        return page;
    }));
    EXPECT_TRUE(gallery::shoot("journal-page-empty", [this] {
        model->profile.set(RoutingProfile{});
        auto* page = new JournalPage(*model);
        page->setFilter(Uuid::random());
        page->setFixedSize(880, 400);
        return page;
    }));
}

// What the service reports of its gaps and dropouts, as much as held: a gap through which the
// guard held everything pinned, and a dropout through which not all of the app's traffic was in
// the service's hands.
TEST_F(JournalScreens, AGuardedGapAndADropoutNotAllHeld) {
    EngineStatus status;
    Incident gap;
    gap.kind = Incident::Kind::unprotected;
    gap.start = model->now() - 300;
    gap.end = model->now() - 240;
    gap.reason = "network extension restarted after a crash";
    gap.guarded = true;
    Incident dropout;
    dropout.kind = Incident::Kind::cutOff;
    dropout.route = browser.id;
    dropout.start = model->now() - 200;
    dropout.end = model->now() - 150;
    dropout.refused = 12;
    dropout.reason = "proxy didn't respond";
    dropout.unheld = true;
    status.incidents = std::vector<Incident>{gap, dropout};
    model->history().ingest(model->profile(), status, false, model->now(), {});
    for (const auto& [suffix, code, locale] :
         {std::tuple{"", "en", QLocale(QLocale::English, QLocale::UnitedStates)},
          std::tuple{"-ru", "ru", QLocale(QLocale::Russian, QLocale::Russia)}}) {
        gallery::useLanguage(code, locale);
        EXPECT_TRUE(gallery::shoot(std::string("journal-page-gap-and-dropout") + suffix, [this] {
            auto* page = new JournalPage(*model);
            page->setFixedSize(880, 560);
            return page;
        }));
    }
    gallery::useEnglish();
}

// One outage of a proxy that an app and a site use: one line when it begins and one when it
// ends, naming both.
TEST_F(JournalScreens, OneOutageOfAProxyUsedByAnAppAndASite) {
    EngineStatus up;
    up.proxies = {ProxyHealth(berlin.id, ProxyCheck::ok), ProxyHealth(tokyo.id, ProxyCheck::ok)};
    EngineStatus down = up;
    down.proxies[0].state = ProxyCheck::failed;
    History& history = model->history();
    history.ingest(model->profile(), up, false, model->now() - 100, {});
    history.ingest(model->profile(), down, false, model->now() - 60, {});
    history.ingest(model->profile(), up, false, model->now() - 21, {});
    for (const auto& [suffix, code, locale] :
         {std::tuple{"", "en", QLocale(QLocale::English, QLocale::UnitedStates)},
          std::tuple{"-de", "de", QLocale(QLocale::German, QLocale::Germany)}}) {
        gallery::useLanguage(code, locale);
        EXPECT_TRUE(gallery::shoot(std::string("journal-page-outage") + suffix, [this] {
            auto* page = new JournalPage(*model);
            page->setFixedSize(880, 560);
            return page;
        }));
    }
    gallery::useEnglish();
}

// A pause of ten minutes that ended five minutes ago: its two lines, and its minutes faint on
// the strips; the service's report of its stop adds nothing.
TEST_F(JournalScreens, APauseAndItsEnd) {
    History& history = model->history();
    const Date paused = model->now() - 900;
    const Date resumed = model->now() - 300;
    history.append(JournalEvent::paused(), std::nullopt, JournalEntry::Kind::warning, paused);
    for (Date at = paused; at < resumed; at = at + 60) history.ingest(model->profile(), std::nullopt, true, at, {});
    history.append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, resumed);
    EngineStatus status;
    Incident stop;
    stop.kind = Incident::Kind::unprotected;
    stop.start = paused + 0.5;
    stop.end = resumed + 2;
    stop.reason = "network extension was stopped";
    status.incidents = std::vector<Incident>{stop};
    history.ingest(model->profile(), status, false, model->now(), {});
    EXPECT_TRUE(gallery::shoot("journal-page-after-a-pause", [this] {
        auto* page = new JournalPage(*model);
        page->setFixedSize(880, 560);
        return page;
    }));
}

TEST_F(JournalScreens, DayTimelineAndExcerpt) {
    EXPECT_TRUE(gallery::shoot(
        "journal-day-and-excerpt",
        [this] {
            return gallery::column({{"DAY OF AN APP", new DayTimeline(*model, browser.id, AppMode::proxy, false)},
                                    {"DAY OF A SITE", new DayTimeline(*model, chat.id, AppMode::proxy, true)},
                                    {"EXCERPT", new RouteJournal(*model, browser.id)},
                                    {"EXCERPT, QUIET", new RouteJournal(*model, Uuid::random())}});
        },
        330));
}

// Each tone of the pill, short and long, over a strip of the page.
class PillSwatches : public QWidget {
public:
    explicit PillSwatches(PillStyle style) : style_(style) { setFixedSize(640, 7 * 34 + 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppRoute rule = AppRoute::make(Uuid::random(), ApplicationRule{"/opt/chat", "Chat", "chat", {"chat"}},
                                             AppMode::proxy);
        const std::vector<std::pair<Tone, RouteState>> tones{
            {Tone::proxy, {Tone::proxy, "Berlin", "exit 203.0.113.7 · 84 ms", std::nullopt}},
            {Tone::blocked, {Tone::blocked, "No network", std::nullopt, std::nullopt}},
            {Tone::direct, {Tone::direct, "Regular network", std::nullopt, std::nullopt}},
            {Tone::bypass, {Tone::bypass, "Around VPN", std::nullopt, "Relaunch it: it runs since before protection"}},
            {Tone::warning, {Tone::warning, "Paused", "Vorlane is paused: this app uses your regular connection", std::nullopt}},
            {Tone::outage, {Tone::outage, "Through Berlin", "Proxy not responding. Connections blocked", std::nullopt}},
            {Tone::neutral, {Tone::neutral, "Starting", std::nullopt, std::nullopt}}};
        int y = 8;
        for (const auto& [tone, state] : tones) {
            int x = 8;
            for (const bool detail : {false, true}) {
                const auto texts = pillTexts(rule, state, detail);
                const int w = pillCapsuleWidth(texts, style_, detail);
                paintPill(painter, QRect(x, y, w, PillView::kCapsuleHeight), pillLook(tone, style_), texts, detail);
                x += w + 24;
            }
            y += 34;
        }
    }

private:
    PillStyle style_;
};

TEST_F(JournalScreens, PillTones) {
    EXPECT_TRUE(gallery::shoot("pill-outline", [] { return new PillSwatches(PillStyle::outline); }));
    EXPECT_TRUE(gallery::shoot("pill-filled", [] { return new PillSwatches(PillStyle::filled); }));
}

}  // namespace
}  // namespace vorlane::testing
