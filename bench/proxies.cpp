// The proxies page with 200 proxies (most checked, with exit reports; some failing, some being
// checked), a proxy with a full exit report selected: three goals, each measured beside a
// yardstick of stock Qt widgets in the same run, the two arms alternated round by round.
//   first paint: the page built, laid out and painted into an image, under 50 ms; beside a
//     QListWidget of the same 200 rows as text and a form of 60 labels (a panel's worth);
//   another proxy selected: its panel built anew, laid out and painted, under 16 ms; beside
//     that form of 60 labels built anew, laid out and painted;
//   a status poll that changes nothing: no row (no paint of the list) painted again; beside a
//     poll that changes the latency of a proxy in view, which paints its row.
// Run: build in Release (scripts/bench.sh builds the benchmarks), then
//   build/bench/bench_proxies [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>

#include "app/model/AppModel.h"
#include "app/testing/ModelHarness.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/proxies/ProxiesPage.h"
#include "app/ui/proxies/ProxyListView.h"
#include "app/ui/proxies/ProxyPanel.h"
#include "app/ui/proxies/ProxyRows.h"
#include "testkit/TemporaryFolder.h"

namespace {

using namespace vorlane;
using Clock = std::chrono::steady_clock;

constexpr int kProxies = 200;
constexpr int kFormRows = 60;
const QSize kPageSize(1004, 700);  // the window's page beside the sidebar

ExitReport reportOf(int n) {
    static const char* countries[] = {"DE", "FR", "NL", "US", "JP", "GB", "SE", "PL"};
    ExitReport report;
    report.ip = "198.51.100." + std::to_string(n % 250);
    report.network = static_cast<ExitReport::Network>(n % 5);
    report.listed = n % 3 == 0 ? std::vector<std::string>{"proxy"} : std::vector<std::string>{};
    report.country = countries[n % 8];
    report.city = "City " + std::to_string(n);
    report.timezone = "Europe/Berlin";
    report.asn = "AS" + std::to_string(3000 + n);
    report.org = "Operator " + std::to_string(n);
    report.fraudScore = n % 100;
    report.sources = {{"ipinfo", report.country, report.city}, {"maxmind", countries[(n + 1) % 8], std::nullopt}};
    report.seen = std::vector<ServiceSeen>{{"chatgpt", report.ip, report.country, std::nullopt},
                                           {"claude", report.ip, countries[(n + 2) % 8], std::nullopt}};
    return report;
}

struct Fixture {
    Fixture() {
        Fonts::install();
        Appearance::setAnimationsEnabled(false);
        harness.environment.supportFolder = folder.path();
        model = harness.make();
        RoutingProfile profile;
        EngineStatus status;
        for (int n = 0; n < kProxies; ++n) {
            // Appended, not concatenated: GCC 12 at -O3 takes `"p" + std::to_string(n)` for an
            // overlapping copy of 2^63 bytes (-Wrestrict, a known false positive).
            std::string name = "Proxy ", host = "p";
            name.append(std::to_string(n));
            host.append(std::to_string(n)).append(".example.net");
            const ProxyProfile proxy{Uuid::random(), name, host, static_cast<std::uint16_t>(1080 + n), n % 2 ? "user" : "",
                                     ProxyKind::socks5};
            profile.proxies.push_back(proxy);
            const ExitReport report = reportOf(n);
            switch (n % 10) {
                case 0: status.proxies.push_back(ProxyHealth(proxy.id, ProxyCheck::failed, {}, {}, "connection refused", {}, report)); break;
                case 1: status.proxies.push_back(ProxyHealth(proxy.id, ProxyCheck::checking, {}, {}, {}, {}, {}, {}, true)); break;
                case 2: break;  // never checked
                default: status.proxies.push_back(ProxyHealth(proxy.id, ProxyCheck::ok, report.ip, 40 + n * 7, {}, {}, report));
            }
        }
        for (int n = 0; n < 20; ++n) {
            profile.routes.push_back(AppRoute::make(Uuid::random(), ApplicationRule{"/opt/app" + std::to_string(n), "App " + std::to_string(n),
                                                                                    "app", {"app"}},
                                                    AppMode::proxy, profile.proxies[static_cast<std::size_t>(n % 4)].id));
        }
        model->profile.set(profile);
        model->status.set(status);
        model->selectedProxy.set(profile.proxies[3].id);
        harness.scheduler.advance(1.0);
        QApplication::processEvents();
    }
    testkit::TemporaryFolder folder;
    testing::ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

void paintInto(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
}

double millisecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A panel's worth of stock widgets: a form of label pairs.
QWidget* stockPanel(int seed) {
    auto* panel = new QWidget;
    auto* form = new QFormLayout(panel);
    for (int row = 0; row < kFormRows; ++row) {
        form->addRow(new QLabel(QStringLiteral("Fact %1").arg(row)), new QLabel(QStringLiteral("Value %1").arg(seed + row)));
    }
    return panel;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts the paint events of one widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
    const int rounds = asked > 0 ? asked : 15;
    Fixture f;
    const auto& proxies = f.model->profile().proxies;

    // Texts of the yardstick's rows, as the page's rows show them.
    QStringList texts;
    for (const auto& proxy : proxies) texts << QString::fromStdString(proxy.name + "  " + proxy.host + "  Home network 86  84 ms");

    std::vector<double> pageFirst, stockFirst, pageSelect, stockSelect, pageBuild, stockBuild;
    for (int round = 0; round < rounds; ++round) {
        const bool pageFirstInRound = round % 2 == 0;
        auto pageArm = [&] {
            pageFirst.push_back(millisecondsOf([&] {
                ProxiesPage page(*f.model);
                page.resize(kPageSize);
                page.setAttribute(Qt::WA_DontShowOnScreen);
                page.show();
                QApplication::processEvents();
                paintInto(page);
            }));
        };
        auto stockArm = [&] {
            stockFirst.push_back(millisecondsOf([&] {
                QWidget page;
                auto* row = new QHBoxLayout(&page);
                auto* list = new QListWidget;
                list->addItems(texts);
                row->addWidget(list);
                row->addWidget(stockPanel(round));
                page.resize(kPageSize);
                page.setAttribute(Qt::WA_DontShowOnScreen);
                page.show();
                QApplication::processEvents();
                paintInto(page);
            }));
        };
        if (pageFirstInRound) {
            pageArm();
            stockArm();
        } else {
            stockArm();
            pageArm();
        }
    }

    {
        ProxiesPage page(*f.model);
        page.resize(kPageSize);
        page.setAttribute(Qt::WA_DontShowOnScreen);
        page.show();
        QApplication::processEvents();
        QWidget stock;
        auto* stockRow = new QHBoxLayout(&stock);
        auto* stockList = new QListWidget;
        stockList->addItems(texts);
        stockRow->addWidget(stockList);
        QWidget* stockShown = stockPanel(0);
        stockRow->addWidget(stockShown);
        stock.resize(kPageSize);
        stock.setAttribute(Qt::WA_DontShowOnScreen);
        stock.show();
        QApplication::processEvents();
        for (int round = 0; round < rounds; ++round) {
            const Uuid next = proxies[static_cast<std::size_t>(4 + round % 5)].id;
            auto pageArm = [&] {
                const double built = millisecondsOf([&] {
                    f.model->selectedProxy.set(next);
                    QApplication::processEvents();
                });
                pageBuild.push_back(built);
                pageSelect.push_back(built + millisecondsOf([&] { paintInto(*page.panel()); }));
            };
            auto stockArm = [&] {
                const double built = millisecondsOf([&] {
                    delete stockShown;
                    stockShown = stockPanel(round + 1);
                    stockRow->addWidget(stockShown);
                    QApplication::processEvents();
                });
                stockBuild.push_back(built);
                stockSelect.push_back(built + millisecondsOf([&] { paintInto(*stockShown); }));
            };
            if (round % 2 == 0) {
                pageArm();
                stockArm();
            } else {
                stockArm();
                pageArm();
            }
        }
    }

    // Polls, on a page shown on the (offscreen) screen so that repaints happen as on a display.
    int unchangedPaints = 0, changedPaints = 0, unchangedRows = 0, changedRows = 0;
    {
        ProxiesPage page(*f.model);
        page.resize(kPageSize);
        page.show();
        QApplication::processEvents();
        QApplication::processEvents();
        PaintCounter counter;
        page.list()->viewport()->installEventFilter(&counter);
        QSignalSpy rows(page.list()->rows(), &QAbstractItemModel::dataChanged);
        const std::size_t inView = 2;  // a proxy that is checked and shown
        for (int round = 0; round < rounds; ++round) {
            auto poll = [&](bool changes) {
                EngineStatus status = *f.model->status();
                if (changes) {
                    for (auto& health : status.proxies) {
                        if (health.id == proxies[inView + 1].id) health.latency = health.latency.value_or(0) + 1;
                    }
                }
                const int paintsBefore = counter.paints;
                const auto rowsBefore = rows.count();
                f.model->status.set(status);
                QApplication::processEvents();
                QApplication::processEvents();
                (changes ? changedPaints : unchangedPaints) += counter.paints - paintsBefore;
                (changes ? changedRows : unchangedRows) += static_cast<int>(rows.count() - rowsBefore);
            };
            poll(round % 2 != 0);
            poll(round % 2 == 0);
        }
    }

    const double firstPage = median(pageFirst), firstStock = median(stockFirst);
    const double selectPage = median(pageSelect), selectStock = median(stockSelect);
    std::printf("proxies: %d, rounds: %d (medians, the arms alternated)\n", kProxies, rounds);
    std::printf("first paint:        page %6.2f ms   stock list and form %6.2f ms   ratio %.2f   goal < 50 ms\n", firstPage,
                firstStock, firstPage / firstStock);
    std::printf("another proxy:      panel %6.2f ms  stock form anew     %6.2f ms   ratio %.2f   goal < 16 ms\n", selectPage,
                selectStock, selectPage / selectStock);
    std::printf("  of which built and laid out: panel %6.2f ms, stock form %6.2f ms; the rest is painting\n",
                median(pageBuild), median(stockBuild));
    std::printf("poll, nothing new:  list paints %d, rows changed %d   (latency of one proxy changed: paints %d, rows %d)\n",
                unchangedPaints, unchangedRows, changedPaints, changedRows);
    return 0;
}
