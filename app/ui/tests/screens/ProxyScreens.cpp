// Pictures of the proxies page: the empty page, the list with the panel, the outcomes of checks
// (refused, no exit address, a server of the other protocol), the add sheet in both modes, the
// edit sheet with a message, the panel in each state and the trust card.
#include <QApplication>
#include <QLocale>

#include "app/model/AppModel.h"
#include "app/model/proxies/ExitScore.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/proxies/ProxyFields.h"
#include "app/ui/proxies/ProxyPanel.h"
#include "app/ui/proxies/ProxySheets.h"
#include "app/ui/proxies/TrustBlock.h"
#include "app/ui/tests/ProxyFixture.h"
#include "app/ui/tests/screens/Gallery.h"

#include <QLineEdit>

namespace vorlane::testing {
namespace {

const QSize kProxiesWindow(1200, 720);

class ProxyScreens : public ProxyFixture {
protected:
    void SetUp() override {
        ProxyFixture::SetUp();
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        model->setupDismissed.set(true);
        model->section.set(HubSection::proxies);
        settle();
    }
    bool window(const std::string& name) {
        return gallery::shootWhole(name, [this] { return new HubView(*model, HubPages::standard(), {}); }, kProxiesWindow);
    }
    // The panel of a proxy as the page shows it, 640 wide.
    bool panel(const std::string& name, const Uuid& id, int height = 560) {
        return gallery::shoot(name, [this, id, height] {
            auto* view = new ProxyPanel(*model, id);
            view->setMinimumHeight(height);
            return view;
        }, 640);
    }
    template <class Sheet>
    static Sheet* embedded(Sheet* sheet) {
        sheet->setWindowFlags(Qt::Widget);
        return sheet;
    }
};

TEST_F(ProxyScreens, EmptyPage) {
    model->profile.set(RoutingProfile{});
    settle();
    EXPECT_TRUE(window("proxies-empty"));
}

TEST_F(ProxyScreens, ListWithThePanel) {
    auto profile = model->profile();
    const ProxyProfile paris{Uuid::random(), "Paris", "fr.example.net", 8080, "shop", ProxyKind::http};
    const ProxyProfile lab{Uuid::random(), "Lab v6", "2001:db8::1", 1080, "", ProxyKind::socks5};
    profile.proxies.push_back(paris);
    profile.proxies.push_back(lab);
    model->profile.set(profile);
    auto stale = berlinReport("198.51.100.9");
    stale.network = ExitReport::Network::hosting;
    stale.country = "FR";
    healths({berlinOk(), ProxyHealth(tokyo.id, ProxyCheck::failed, {}, 2400, "connection refused"),
             ProxyHealth(paris.id, ProxyCheck::ok, "198.51.100.20", 1460, {}, {}, stale)});
    model->selectedProxy.set(berlin.id);
    settle();
    EXPECT_TRUE(window("proxies-list-panel"));

    // In German, the proxy that does not answer selected: the summary whole, the engine's reason
    // in German.
    healths({berlinOk(),
             ProxyHealth(tokyo.id, ProxyCheck::failed, {}, {}, "proxy could not open the site (SOCKS5, code 1)",
                         model->now()),
             ProxyHealth(paris.id, ProxyCheck::ok, "198.51.100.20", 1460, {}, {}, stale)});
    model->selectedProxy.set(tokyo.id);
    gallery::useLanguage("de", QLocale(QLocale::German, QLocale::Germany));
    settle();
    EXPECT_TRUE(window("proxies-list-panel-de"));
    gallery::useEnglish();
}

// The outcomes of checks side by side: working, refusing (a SOCKS5 code), an HTTP proxy that
// answers every request with a page of its own (no echo named the exit), and a seller's HTTP
// line taken for SOCKS5, selected; then two of the panels.
TEST_F(ProxyScreens, CheckOutcomes) {
    auto profile = model->profile();
    const ProxyProfile denying{Uuid::random(), "Own page", "gw.example.net", 3128, "", ProxyKind::http};
    const ProxyProfile seller{Uuid::random(), "Seller line", "198.51.100.30", 8000, "buyer", ProxyKind::socks5};
    profile.proxies.push_back(denying);
    profile.proxies.push_back(seller);
    model->profile.set(profile);
    const Date now = model->now();
    healths({berlinOk(),
             ProxyHealth(tokyo.id, ProxyCheck::failed, {}, {}, "proxy could not open the site (SOCKS5, code 2)", now),
             ProxyHealth(denying.id, ProxyCheck::failed, {}, {}, "proxy connected but did not return an external IP", now),
             ProxyHealth(seller.id, ProxyCheck::failed, {}, {}, "SOCKS5 rejected the authentication method", now)});
    model->selectedProxy.set(seller.id);
    settle();
    EXPECT_TRUE(window("proxies-check-outcomes"));
    gallery::useLanguage("de", QLocale(QLocale::German, QLocale::Germany));
    settle();
    EXPECT_TRUE(window("proxies-check-outcomes-de"));
    gallery::useEnglish();
    settle();
    EXPECT_TRUE(panel("proxies-panel-no-exit-address", denying.id));
}

TEST_F(ProxyScreens, AddSheet) {
    EXPECT_TRUE(gallery::shoot("proxies-add-one", [this] { return embedded(new AddProxySheet(*model)); }));
    EXPECT_TRUE(gallery::shoot("proxies-add-one-message", [this] {
        auto* sheet = embedded(new AddProxySheet(*model));
        sheet->fields()->hostField()->setText("host.example:");
        emit sheet->fields()->hostField()->textEdited("host.example:");
        return sheet;
    }));
    EXPECT_TRUE(gallery::shoot("proxies-add-several", [this] {
        auto* sheet = embedded(new AddProxySheet(*model));
        sheet->setSeveral(true);
        sheet->setText("socks5://alice:s3cret@de2.example.net:1080\nbob:hunter2@198.51.100.30:3128\n\nthis is not a proxy\n"
                       "fr.example.net:8080:carol:pw");
        return sheet;
    }));
}

TEST_F(ProxyScreens, EditSheetWithAMessage) {
    EXPECT_TRUE(gallery::shoot("proxies-edit-message", [this] {
        auto* sheet = embedded(new EditProxySheet(*model, berlin));
        sheet->fields()->portField()->setText("70000");
        emit sheet->fields()->portField()->textEdited("70000");
        return sheet;
    }));
}

TEST_F(ProxyScreens, PanelStates) {
    model->status.set(std::nullopt);
    settle();
    EXPECT_TRUE(panel("proxies-panel-none", berlin.id));
    healths({ProxyHealth(berlin.id, ProxyCheck::checking, {}, {}, {}, {}, {}, {}, true)});
    EXPECT_TRUE(panel("proxies-panel-checking", berlin.id));
    healths({ProxyHealth(berlin.id, ProxyCheck::failed, {}, {}, "SOCKS5 rejected the login or password", {}, berlinReport())});
    EXPECT_TRUE(panel("proxies-panel-failed-old-report", berlin.id, 1500));
    healths({ProxyHealth(berlin.id, ProxyCheck::ok, kExit, 84, {}, {}, {}, std::string(ProxyHealth::kLookupTooOften))});
    EXPECT_TRUE(panel("proxies-panel-too-often", berlin.id));
    healths({ProxyHealth(berlin.id, ProxyCheck::ok, kExit, 84, {}, {}, {}, std::string(ProxyHealth::kLookupUnavailable))});
    EXPECT_TRUE(panel("proxies-panel-unavailable", berlin.id));
    auto limited = berlinReport();
    limited.limited = std::vector<std::string>{"ipqualityscore"};
    healths({ProxyHealth(berlin.id, ProxyCheck::ok, kExit, 84, {}, {}, limited)});
    EXPECT_TRUE(panel("proxies-panel-report", berlin.id, 1500));
    healths({ProxyHealth(berlin.id, ProxyCheck::ok, "198.51.100.99", 84, {}, {}, berlinReport())});
    EXPECT_TRUE(panel("proxies-panel-moved", berlin.id));
}

TEST_F(ProxyScreens, TrustCard) {
    auto risky = berlinReport();
    risky.network = ExitReport::Network::hosting;
    risky.listed = {"vpn", "abuse"};
    risky.fraudScore = 88;
    EXPECT_TRUE(gallery::shoot("proxies-trust-card-good", [this] {
        return new TrustBlock(ExitScore::compute(berlinReport(), std::nullopt, {}));
    }, 520));
    EXPECT_TRUE(gallery::shoot("proxies-trust-card-risky", [&] { return new TrustBlock(ExitScore::compute(risky, std::nullopt, {})); },
                               520));
}

}  // namespace
}  // namespace vorlane::testing
