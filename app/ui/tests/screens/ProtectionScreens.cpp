// Pictures of the protection page (all well, a proxy down, a proxy without its password, the
// service diverting nothing, paused, nothing pinned), the tray's panel with 1, 14 and 15 rows
// and while nothing is routed, and the tray's marks in every state at 16 and 32 px, 1x and 2x.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>

#include "app/model/AppModel.h"
#include "app/ui/PixelMark.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/protection/MenuBarPanel.h"
#include "app/ui/protection/ProtectionPage.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"

namespace vorlane::testing {
namespace {

const QSize kPage(940, 760);

ExitReport exitAt(const std::string& ip, const std::string& country, const std::string& zone) {
    ExitReport report;
    report.ip = ip;
    report.country = country;
    report.timezone = zone;
    return report;
}

class ProtectionScreens : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        health(ProxyCheck::ok);
        NetworkSeen seen;
        seen.vpn = NetworkSeen::Seen{"198.51.100.44", "NL"};
        seen.around = NetworkSeen::Seen{"203.0.113.90", "FR"};
        seen.checkedAt = model->now();
        model->networkSeen.set(seen);
        settle();
    }
    void health(ProxyCheck berlinState, std::optional<PinningReport> pinning = std::nullopt) {
        EngineStatus status;
        status.pinning = std::move(pinning);
        status.proxies = {ProxyHealth(berlin.id, berlinState, "203.0.113.7", 84, std::nullopt, model->now(),
                                      exitAt("203.0.113.7", "DE", "Europe/Berlin")),
                          ProxyHealth(tokyo.id, ProxyCheck::ok, "198.51.100.20", 160, std::nullopt, model->now(),
                                      exitAt("198.51.100.20", "JP", "Asia/Tokyo"))};
        model->status.set(status);
    }
    bool page(const std::string& name) {
        settle();
        // On the page background, as the window shows it.
        return gallery::shoot(name, [this] {
            auto* page = new ProtectionPage(*model);
            page->setFixedSize(kPage);
            return page;
        });
    }
    // The panel as wide and as tall as it lays itself out.
    bool panel(const std::string& name) {
        settle();
        return gallery::shootWhole(name, [this] {
            auto* panel = new MenuBarPanel(*model, PanelActions{});
            panel->setWindowFlags(Qt::Widget);
            panel->refresh();
            return panel;
        }, MenuBarPanel(*model, PanelActions{}).sizeHint());
    }
    // A profile of `count` apps, every fourth blocked, the rest through Berlin.
    void apps(int count) {
        RoutingProfile profile = model->profile();
        profile.routes.clear();
        profile.sites.clear();
        profile.groups.clear();
        for (int i = 0; i < count; ++i) {
            const std::string name = "App " + std::to_string(i + 1);
            profile.routes.push_back(AppRoute::make(Uuid::random(),
                                                    ApplicationRule{"/opt/app-" + std::to_string(i), name, name, {name}},
                                                    i % 4 == 3 ? AppMode::blocked : AppMode::proxy,
                                                    i % 4 == 3 ? std::nullopt : std::optional(berlin.id)));
        }
        model->profile.set(profile);
    }
};

TEST_F(ProtectionScreens, Page) {
    EXPECT_TRUE(page("protection-page-protected"));
    health(ProxyCheck::failed);
    EXPECT_TRUE(page("protection-page-proxy-down"));
    // Its login, and no password: the keyring could not be read.
    model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
    model->keyringUnavailable.set(true);
    EXPECT_TRUE(page("protection-page-no-password"));
    gallery::useLanguage("de", QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(page("protection-page-no-password-de"));
    gallery::useEnglish();
    model->keyringUnavailable.set(false);
    model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username.clear(); });
    health(ProxyCheck::ok);
    auto status = *model->status();
    status.diverting = false;
    model->status.set(status);
    EXPECT_TRUE(page("protection-page-not-routing"));
    // Paused with every proxy working: nothing says where pinned traffic goes; and with one down.
    health(ProxyCheck::ok);
    model->availability.set(EngineAvailability(EngineAvailability::Kind::paused));
    EXPECT_TRUE(page("protection-page-paused"));
    health(ProxyCheck::failed);
    EXPECT_TRUE(page("protection-page-paused-proxy-down"));
    model->availability.set(EngineAvailability(EngineAvailability::Kind::needsApproval));
    model->profile.set(RoutingProfile{});
    model->networkSeen.set(NetworkSeen{});
    EXPECT_TRUE(page("protection-page-nothing-pinned"));
    // After Skip in the setup: the service runs and nothing is pinned, the one problem.
    model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
    EXPECT_TRUE(page("protection-page-nothing-pinned-running"));
}

// The service's word that nothing keeps pinned apps offline while it is away, and what the
// system could not note, in plain words.
TEST_F(ProtectionScreens, GuardUnavailable) {
    health(ProxyCheck::ok, PinningReport{PinningReport::Guard::noFileSystem,
                                         "no BPF file system at /sys/fs/bpf (this daemon runs in a mount namespace "
                                         "of its own, where one it mounted would go with it)",
                                         3, 0, {}});
    EXPECT_TRUE(page("protection-page-guard-unavailable"));
    gallery::useLanguage("de", QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(page("protection-page-guard-unavailable-de"));
    gallery::useEnglish();
}

TEST_F(ProtectionScreens, Panel) {
    EXPECT_TRUE(panel("tray-panel-profile"));
    apps(1);
    EXPECT_TRUE(panel("tray-panel-1-row"));
    apps(14);
    EXPECT_TRUE(panel("tray-panel-14-rows"));
    apps(15);
    health(ProxyCheck::failed);
    EXPECT_TRUE(panel("tray-panel-15-rows"));
    model->profile.set(RoutingProfile{});
    model->availability.set(EngineAvailability(EngineAvailability::Kind::paused));
    EXPECT_TRUE(panel("tray-panel-empty"));
    apps(3);
    model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
    health(ProxyCheck::ok);
    auto status = *model->status();
    status.diverting = false;
    model->status.set(status);
    EXPECT_TRUE(panel("tray-panel-not-routing"));
    model->profile.set(RoutingProfile{});
    health(ProxyCheck::ok);
    EXPECT_TRUE(panel("tray-panel-nothing-pinned"));
    apps(3);
    model->availability.set(EngineAvailability::failed("no service"));
    EXPECT_TRUE(panel("tray-panel-service-off"));
    gallery::useLanguage("de", QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(panel("tray-panel-service-off-de"));
    gallery::useEnglish();
}

// Each state's mark at 16 and 32 px, at 1x and 2x, in the tray's colour for the appearance, on a
// tray-like strip; beside them the 16 px mark enlarged eight times without smoothing, so that the
// cells and the cut-outs can be told apart.
class MarkStrip : public QWidget {
public:
    MarkStrip() { setFixedSize(560, 4 * 150); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool dark = Appearance::isDark();
        painter.fillRect(rect(), dark ? QColor(0x20, 0x20, 0x24) : QColor(0xEE, 0xEE, 0xEE));
        const QColor colour = PixelMark::trayColour(dark);
        int y = 8;
        for (auto state : {MenuBarState::ok, MenuBarState::attention, MenuBarState::paused, MenuBarState::off}) {
            int x = 8;
            for (const double height : {16.0, 32.0}) {
                for (const double ratio : {1.0, 2.0}) {
                    QImage image = PixelMark::image(state, height, colour, ratio);
                    painter.drawImage(QPointF(x, y), image);
                    x += static_cast<int>(image.width() / ratio) + 14;
                }
            }
            const QImage small = PixelMark::image(state, 16.0, colour);
            painter.drawImage(QRect(x + 10, y, small.width() * 8, small.height() * 8), small);
            painter.setPen(QColor(dark ? Qt::white : Qt::black));
            painter.drawRect(QRect(x + 10, y, small.width() * 8, small.height() * 8).adjusted(0, 0, -1, -1));
            y += 150;
        }
    }
};

TEST_F(ProtectionScreens, Marks) {
    EXPECT_TRUE(gallery::shoot("tray-marks", [] {
        auto* host = new QWidget;
        auto* layout = new QHBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MarkStrip);
        auto* view = new PixelMarkView(Palette::accent()());
        view->setFixedSize(12, 14);
        layout->addWidget(view, 0, Qt::AlignTop);
        return host;
    }));
}

}  // namespace
}  // namespace vorlane::testing
