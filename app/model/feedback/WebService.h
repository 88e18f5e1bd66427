#pragma once
// Where the maker's web service lives: the update feed, the change log and the feedback endpoint
// are paths under one base address. The base is https; a test may point it at a server of its
// own on the loopback interface, over plain http, through one environment variable.
#include <map>
#include <string>
#include <string_view>

namespace vorlane {

class WebService {
public:
    static constexpr std::string_view kDefaultBase = "https://vorlane.app";
    static constexpr std::string_view kOverrideVariable = "VORLANE_WEB_SERVICE";
    static constexpr std::string_view kSupportEmail = "support@vorlane.app";

    // The default service, or the override when it names an https address or an http address
    // on a loopback host; any other override is ignored.
    static WebService fromEnvironment(const std::map<std::string, std::string>& variables);
    // A service at `base` ("https://host[:port]", without a trailing slash); kept only when
    // `allowed`, else the default.
    explicit WebService(std::string base = std::string(kDefaultBase));

    const std::string& base() const { return base_; }
    std::string feedURL() const { return base_ + "/updates/appcast.xml"; }
    std::string changelogURL() const { return base_ + "/changelog/"; }
    std::string feedbackURL() const { return base_ + "/api/feedback"; }
    // The host named to people ("vorlane.app").
    std::string domain() const;

    // Whether a request may go to `url`: https anywhere, plain http only to a loopback host.
    static bool allowed(std::string_view url);

private:
    std::string base_;
};

}  // namespace vorlane
