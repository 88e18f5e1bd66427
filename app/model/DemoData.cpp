#include <filesystem>

#include "app/model/DemoData.h"
#include "app/services/Texts.h"
#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/model/RuleError.h"
#include "engine/support/Text.h"

namespace vorlane::DemoData {
namespace {

constexpr const char* kDemoPassword = "tulp";

// Where a sample app without a desktop entry on this machine is said to live; its icon is then
// the tile with its initial.
constexpr const char* kStandInFolder = "/usr/share/applications";

// A sample app's desktop entry ("slack.desktop" for "Slack") in the first folder that has one;
// else a stand-in of the same name, so the demo shows its apps on any machine.
ApplicationRule sampleApp(const std::string& name, const std::vector<std::string>& folders) {
    const std::string file = text::asciiLower(name) + ".desktop";
    for (const auto& folder : folders) {
        const std::string path = folder + "/" + file;
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        try {
            return ApplicationIdentity::fromBundle(path);
        } catch (const std::exception&) {
            break;
        }
    }
    const std::string id = text::asciiLower(name);
    return ApplicationRule{std::string(kStandInFolder) + "/" + file, name, id, {id}};
}

}  // namespace

Sample proxies() {
    const auto make = [](const char* name, const char* host, std::uint16_t port, const char* login) {
        ProxyProfile proxy;
        proxy.id = Uuid::random();
        proxy.name = name;
        proxy.host = host;
        proxy.port = port;
        proxy.username = login;
        proxy.kind = ProxyKind::socks5;
        return proxy;
    };
    Sample sample;
    auto& edited = sample.profile;
    edited.proxies = {make("Dubai", "dubai.example.com", 1080, "user"), make("Tokyo", "tokyo.example.com", 1080, ""),
                      make("Belgrade", "belgrade.example.com", 46126, "user")};
    sample.passwords[edited.proxies[0].id] = kDemoPassword;
    sample.passwords[edited.proxies[2].id] = kDemoPassword;
    return sample;
}

Sample profile(const std::vector<std::string>& applicationFolders) {
    Sample sample = proxies();
    RoutingProfile& edited = sample.profile;
    const ProxyProfile first = edited.proxies[0];
    const ProxyProfile second = edited.proxies[1];

    const auto site = [](std::string domain, AppMode mode, std::optional<Uuid> proxy, std::optional<Uuid> group) {
        return SiteRule{Uuid::random(), std::move(domain), mode, proxy, group};
    };
    edited.sites = {site("binance.com", AppMode::proxy, first.id, std::nullopt),
                    site("youtube.com", AppMode::bypass, std::nullopt, std::nullopt)};

    const SiteGroup banks{Uuid::random(), localized("Banks"), SiteGroup::Kind::sites, AppMode::bypass, std::nullopt};
    const SiteGroup europe{Uuid::random(), localized("Europe"), SiteGroup::Kind::zones, AppMode::bypass, std::nullopt};
    edited.groups = {banks, europe};
    for (const char* domain : {"paypal.com", "wise.com", "revolut.com", "chase.com"}) {
        edited.sites.push_back(site(domain, AppMode::bypass, std::nullopt, banks.id));
    }
    for (const char* zone : {"de", "fr", "es"}) edited.sites.push_back(site(zone, AppMode::bypass, std::nullopt, europe.id));

    struct SampleApp {
        const char* name;
        AppMode mode;
        std::optional<Uuid> proxy;
        std::optional<std::string> timezone;
    };
    const SampleApp samples[] = {
        {"Comet", AppMode::proxy, first.id, "Asia/Dubai"},
        {"Claude", AppMode::proxy, second.id, std::nullopt},
        {"Figma", AppMode::direct, std::nullopt, "Asia/Tokyo"},
        {"Slack", AppMode::bypass, std::nullopt, std::nullopt},
        {"ChatGPT", AppMode::blocked, std::nullopt, std::nullopt},
    };
    for (const auto& each : samples) {
        ApplicationRule application = sampleApp(each.name, applicationFolders);
        std::vector<std::uint16_t> used;
        for (const auto& route : edited.routes) {
            if (route.browser) used.push_back(route.browser->gatewayPort);
        }
        const std::uint16_t port = BrowserLaunch::freeGatewayPort(used).value_or(BrowserProfile::kPortRangeFirst);
        AppRoute route = AppRoute::make(Uuid::random(), std::move(application), each.mode, each.proxy, each.timezone);
        if (BrowserLaunch::isChromium(route.application)) route.browser = BrowserProfile{port};
        edited.routes.push_back(std::move(route));
    }
    return sample;
}

}  // namespace vorlane::DemoData
