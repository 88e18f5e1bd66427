// The overview page at the list's largest (5,000 sites beside 200 or 1,000 apps): its first paint
// (goal: under 60 ms at 200 apps), a status poll that changes nothing (goal: nothing repainted,
// under 2 ms at 1,000 apps, and growing no faster than the rows from 200 to 1,000 apps) and one
// search keystroke with its repaint (goal: under 6 ms at 200 apps), each beside a stock
// QListWidget holding the same rows as text, built, painted and filtered the same way.
// Run: build/bench/bench_overview (scripts/bench.sh runs it with the others); each case runs at
// 200 and 1,000 apps (/200, /1000), page and peer one after the other at the same size.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>

#include "app/model/AppModel.h"
#include "app/testing/ModelHarness.h"
#include "app/ui/hub/OverviewPage.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "bench/LargeProfile.h"
#include "testkit/TemporaryFolder.h"

namespace {

using namespace vorlane;

const QSize kPageSize(1004, 700);  // the window's page beside the sidebar

struct LargeOverview {
    explicit LargeOverview(const benchmark::State& state) {
        Fonts::install();
        Appearance::setAnimationsEnabled(false);
        harness.environment.supportFolder = folder.path();
        model = harness.make();
        model->profile.set(bench::largeProfile(static_cast<int>(state.range(0))));
        model->availability.set(EngineAvailability::Kind::running);
        EngineStatus status;
        status.proxies = {ProxyHealth(model->profile().proxies.front().id, ProxyCheck::ok, "203.0.113.7", 84)};
        model->status.set(status);
        QApplication::processEvents();
    }
    testkit::TemporaryFolder folder;
    testing::ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

// Counts the paint events any widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

std::vector<QString> rowTexts(const AppModel& model) {
    std::vector<QString> out;
    for (const auto& item : model.list().items()) {
        if (const auto* app = item.app()) out.push_back(QString::fromStdString(app->application.name + "  not running"));
        if (const auto* site = item.site()) out.push_back(QString::fromStdString(siteDisplayName(site->domain) + "  website"));
        if (const auto* group = item.group()) out.push_back(QString::fromStdString(group->name + "  group of sites"));
    }
    return out;
}

void paintOnce(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.bits());
}

void BM_OverviewFirstPaint(benchmark::State& state) {
    LargeOverview fixture(state);
    for (auto _ : state) {
        OverviewPage page(*fixture.model);
        page.resize(kPageSize);
        page.setAttribute(Qt::WA_DontShowOnScreen);
        page.show();
        QApplication::processEvents();
        paintOnce(page);
    }
}
BENCHMARK(BM_OverviewFirstPaint)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PeerListWidgetFirstPaint(benchmark::State& state) {
    LargeOverview fixture(state);
    const auto texts = rowTexts(*fixture.model);
    for (auto _ : state) {
        QListWidget list;
        for (const auto& text : texts) list.addItem(text);
        list.resize(kPageSize);
        list.setAttribute(Qt::WA_DontShowOnScreen);
        list.show();
        QApplication::processEvents();
        paintOnce(list);
    }
}
BENCHMARK(BM_PeerListWidgetFirstPaint)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// A poll whose status equals the last one: the page reads the model again and paints nothing.
// The peer poll changes one proxy's latency, which every row in view shows.
void statusPoll(benchmark::State& state, bool changes) {
    LargeOverview fixture(state);
    OverviewPage page(*fixture.model);
    page.resize(kPageSize);
    page.show();
    QApplication::processEvents();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    std::int64_t latency = 84;
    for (auto _ : state) {
        EngineStatus status = *fixture.model->status();
        if (changes) status.proxies.front().latency = ++latency;
        fixture.model->status.set(status);
        QApplication::processEvents();  // the page reads the model
        QApplication::processEvents();  // and paints what it asked to
    }
    qApp->removeEventFilter(&counter);
    state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}
void BM_StatusPollUnchanged(benchmark::State& state) { statusPoll(state, false); }
void BM_StatusPollLatencyChanged(benchmark::State& state) { statusPoll(state, true); }
BENCHMARK(BM_StatusPollUnchanged)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusPollLatencyChanged)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

const std::vector<std::string> kTyped = {"s", "si", "sit", "site", "site-", "site-1", "site-12", "site-123",
                                         "site-1234", "m", "mü", "mün", "münc", "App", "App 1", "App 17"};

void BM_SearchKeystrokeWithRepaint(benchmark::State& state) {
    LargeOverview fixture(state);
    OverviewPage page(*fixture.model);
    page.resize(kPageSize);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    QApplication::processEvents();
    std::size_t next = 0;
    for (auto _ : state) {
        fixture.model->listQuery.set(kTyped[next]);
        QApplication::processEvents();
        paintOnce(page);
        next = (next + 1) % kTyped.size();
    }
}
BENCHMARK(BM_SearchKeystrokeWithRepaint)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PeerListWidgetFilterWithRepaint(benchmark::State& state) {
    LargeOverview fixture(state);
    const auto texts = rowTexts(*fixture.model);
    QListWidget list;
    for (const auto& text : texts) list.addItem(text);
    list.resize(kPageSize);
    list.setAttribute(Qt::WA_DontShowOnScreen);
    list.show();
    QApplication::processEvents();
    std::size_t next = 0;
    for (auto _ : state) {
        const QString query = QString::fromStdString(kTyped[next]);
        for (int i = 0; i < list.count(); ++i) {
            QListWidgetItem* item = list.item(i);
            item->setHidden(!item->text().contains(query, Qt::CaseInsensitive));
        }
        QApplication::processEvents();
        paintOnce(list);
        next = (next + 1) % kTyped.size();
    }
}
BENCHMARK(BM_PeerListWidgetFilterWithRepaint)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
