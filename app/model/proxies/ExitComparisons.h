#pragma once
// A proxy's exit set against this computer and the apps pinned to the proxy: the exit's time
// zone against the computer's and each app's, the language likely spoken in the exit country
// against the computer's and each app's, and who uses the proxy with a verdict on whether their
// service works from there. The computer's own zone and language are given by the caller, as
// they are at drawing time.
#include <optional>
#include <string>
#include <vector>

#include "app/model/proxies/ProxyPageFacts.h"
#include "app/model/proxies/ProxyTexts.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/ServiceInfo.h"
#include "engine/protocol/ExitReport.h"
#include "engine/support/Date.h"

namespace vorlane {

namespace ExitComparisons {

struct Tag {
    std::string text;
    Shade shade = Shade::accent;
    friend bool operator==(const Tag&, const Tag&) = default;
};

struct AppTag {
    std::string app;  // the app's name as written
    Tag tag;
    friend bool operator==(const AppTag&, const AppTag&) = default;
};

struct Time {
    std::string exit;  // the exit zone's label, or "-"
    Tag computer;
    std::vector<AppTag> apps;
};
// "Berlin UTC+1": the zone's city and its offset now.
std::string zoneLabel(const std::string& zone, Date now);
Time time(const ProxyPageFacts& model, const ProxyProfile& proxy, const ExitReport& report, const std::string& localZone,
          Date now);

struct Language {
    std::string country;  // the name of the exit country's likely language, or "-"
    Tag computer;
    std::vector<AppTag> apps;
};
// `systemLanguage`: the computer's first preferred language ("en" when it has none).
Language language(const ProxyPageFacts& model, const ProxyProfile& proxy, const ExitReport& report,
                  const std::string& systemLanguage);

struct Verdict {
    bool fine = true;
    std::string text;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};
// Nothing without a report or its country; else whether the service works from the exit
// country, and for an app whether its time zone gives it away.
std::optional<Verdict> verdict(const std::optional<ServiceInfo>& service, const AppRoute* app,
                               const std::optional<ExitReport>& report, const std::string& localZone, Date now);

struct User {
    Uuid id;
    bool isApp = true;
    std::string name;  // the app's name, or the site's domain
    std::string icon;  // the app's path, or the site's domain
    std::optional<Verdict> verdict;
};
// The apps in proxy mode on the proxy, then its sites in proxy mode, in profile order.
std::vector<User> users(const ProxyPageFacts& model, const ProxyProfile& proxy, const std::optional<ExitReport>& report,
                        const std::string& localZone, Date now);

}  // namespace ExitComparisons
}  // namespace vorlane
