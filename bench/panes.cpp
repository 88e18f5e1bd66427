// Drawing the detail panes: the app pane and the site sheet built, laid out and painted
// offscreen at 1x, each beside a stock Qt form of about as many widgets; and the time-zone
// list filtered per keystroke beside a plain substring filter over the same identifiers.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/testing/ModelHarness.h"
#include "app/ui/detail/AppDetail.h"
#include "app/ui/detail/SiteSheet.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "engine/model/TimeZoneDatabase.h"
#include "engine/model/TimezoneChoice.h"

namespace {

using namespace vorlane;

struct Fixture {
    Fixture() {
        Fonts::install();
        Appearance::setAnimationsEnabled(false);
        model = harness.make();
        RoutingProfile profile;
        for (const char* name : {"Berlin", "Tokyo", "Lisbon"}) {
            profile.proxies.push_back(ProxyProfile{Uuid::random(), name, "proxy.example.net", 1080, "", ProxyKind::socks5});
        }
        app = AppRoute::make(Uuid::random(), ApplicationRule{"/opt/browser", "Browser", "browser", {"browser"}},
                             AppMode::proxy, profile.proxies.front().id);
        profile.routes = {app};
        model->profile.set(profile);
        harness.scheduler.advance(1.0);
    }
    testing::ModelHarness harness;
    std::unique_ptr<AppModel> model;
    AppRoute app;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Lays the widget out at its size and paints it into an image, as a window's first frame.
void layOutAndPaint(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.bits());
}

void BM_AppPane(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        AppDetail pane(*f.model, f.app.id);
        layOutAndPaint(pane, {340, 900});
    }
}
BENCHMARK(BM_AppPane)->Unit(benchmark::kMillisecond);

void BM_SiteSheet(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        SiteSheet sheet(*f.model);
        sheet.setWindowFlags(Qt::Widget);
        layOutAndPaint(sheet, sheet.sizeHint());
    }
}
BENCHMARK(BM_SiteSheet)->Unit(benchmark::kMillisecond);

// The peer: a stock form of labels and push buttons, about as many widgets as the app pane.
void BM_StockForm(benchmark::State& state) {
    for (auto _ : state) {
        QWidget form;
        auto* column = new QVBoxLayout(&form);
        for (int i = 0; i < 60; ++i) column->addWidget(new QLabel(QStringLiteral("Label line %1").arg(i)));
        for (int i = 0; i < 12; ++i) column->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i)));
        layOutAndPaint(form, {340, 900});
    }
}
BENCHMARK(BM_StockForm)->Unit(benchmark::kMillisecond);

// One keystroke of a search typed into the picker's field: "b", "be", "ber"... and "utc-3".
const char* const kQueries[] = {"b", "be", "ber", "berl", "utc", "utc-", "utc-3", ""};

void BM_TimezoneFilterKeystroke(benchmark::State& state) {
    const Date now = Date::fromUnixTime(1772366400.0);
    (void)TimezoneChoice::search("", now);  // the zone files are read once per process
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TimezoneChoice::search(kQueries[i++ % std::size(kQueries)], now));
    }
}
BENCHMARK(BM_TimezoneFilterKeystroke)->Unit(benchmark::kMicrosecond);

// The peer: a lower-cased substring test of every identifier, without offsets.
void BM_PlainSubstringFilter(benchmark::State& state) {
    const auto& identifiers = TimeZoneDatabase::knownIdentifiers();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string needle = kQueries[i++ % std::size(kQueries)];
        std::vector<std::string> found;
        for (const auto& identifier : identifiers) {
            if (QString::fromStdString(identifier).toLower().contains(QString::fromStdString(needle))) found.push_back(identifier);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PlainSubstringFilter)->Unit(benchmark::kMicrosecond);

// The offscreen platform says, for every window shown, that it cannot pass size hints on; that
// line alone is dropped, every other message goes to Qt's own handler.
QtMessageHandler qtHandler = nullptr;

void quietOffscreenHints(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints()"))) return;
    if (qtHandler) qtHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qtHandler = qInstallMessageHandler(quietOffscreenHints);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
