// Pictures of the proxy-buying content: on its own for two chosen services in English and in
// German (the German one preset to pay in euros), the have-a-proxy mode with a copied line
// offered, a service's country popover, and the proxies page's whole buying view.

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/buying/ProxyBuyContent.h"
#include "app/ui/buying/ServiceChip.h"
#include "app/ui/proxies/ProxiesPage.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"
#include "engine/model/ServiceCatalog.h"

namespace vorlane::testing {
namespace {

constexpr int kContentWidth = 1000;

class BuyingScreens : public PaneFixture {
public:
    void TearDown() override {
        gallery::useEnglish();
        PaneFixture::TearDown();
    }
    // Two services of the built-in catalogue with country restrictions.
    static std::vector<ServiceInfo> chosen() {
        std::vector<ServiceInfo> out;
        for (const auto& service : ServiceCatalog::builtIn()) {
            if (!service.notServed.empty() && out.size() < 2) out.push_back(service);
        }
        return out;
    }
};

TEST_F(BuyingScreens, ContentInEnglishAndGerman) {
    gallery::useEnglish();
    EXPECT_TRUE(gallery::shoot("buying-content", [this] { return new ProxyBuyContent(*model, chosen()); }, kContentWidth));
    EXPECT_TRUE(gallery::shoot("buying-content-setup", [this] { return new ProxyBuyContent(*model, std::nullopt); },
                               kContentWidth));
    gallery::useLanguage("de", QLocale(QLocale::German));
    EXPECT_TRUE(gallery::shoot("buying-content-de", [this] { return new ProxyBuyContent(*model, chosen()); }, kContentWidth));
}

TEST_F(BuyingScreens, HaveAProxyWithACopiedLine) {
    gallery::useEnglish();
    model->clipboardProxy.set(ProxyImport{ProxyKind::socks5, "nl.example.net", 8080, "bob", "secret"});
    EXPECT_TRUE(gallery::shoot(
        "buying-have-proxy",
        [this] {
            auto* content = new ProxyBuyContent(*model, chosen());
            content->setHasProxy(true);
            return content;
        },
        kContentWidth));
}

TEST_F(BuyingScreens, ServiceCountries) {
    gallery::useEnglish();
    const auto services = chosen();
    ASSERT_FALSE(services.empty());
    EXPECT_TRUE(gallery::shoot("buying-service-countries", [&] { return new ServiceCountries(services.front()); }));
    gallery::useLanguage("de", QLocale(QLocale::German));
    EXPECT_TRUE(gallery::shoot("buying-service-countries-de", [&] { return new ServiceCountries(services.front()); }));
}

TEST_F(BuyingScreens, ProxiesPageBuyingView) {
    gallery::useEnglish();
    model->buyingProxy.set(true);
    EXPECT_TRUE(gallery::shootWhole("proxies-buying", [this] { return new ProxiesPage(*model); }, QSize(1200, 900)));
}

}  // namespace
}  // namespace vorlane::testing
