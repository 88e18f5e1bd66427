#include "engine/model/Browsers.h"

namespace vorlane::Browsers {

const std::set<std::string, std::less<>>& identifiers() {
    static const std::set<std::string, std::less<>> ids{
        // macOS bundle identifiers
        "com.google.Chrome", "com.google.Chrome.helper", "com.google.Chrome.beta", "com.google.Chrome.canary",
        "org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition", "com.apple.Safari",
        "com.apple.WebKit.Networking", "company.thebrowser.Browser", "company.thebrowser.dia",
        "com.brave.Browser", "com.brave.Browser.helper", "com.microsoft.edgemac", "com.microsoft.edgemac.helper",
        "com.operasoftware.Opera", "com.vivaldi.Vivaldi", "ai.perplexity.comet", "org.chromium.Chromium",
        "app.zen-browser.zen", "com.kagi.kagimacOS",
        // Linux desktop-file ids (Flatpak ids included) and executable names of the same browsers
        "google-chrome", "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable", "chrome",
        "chromium", "chromium-browser", "firefox", "firefox-esr", "firefox-bin", "firefox-developer-edition",
        "brave", "brave-browser", "brave-browser-stable", "microsoft-edge", "microsoft-edge-stable", "msedge",
        "com.microsoft.Edge", "opera", "com.opera.Opera", "vivaldi", "vivaldi-bin", "vivaldi-stable", "zen",
        "zen-bin", "app.zen_browser.zen"};
    return ids;
}

bool contains(std::string_view signingID) {
    const auto& ids = identifiers();
    if (ids.contains(signingID)) return true;
    // Every proper prefix that ends right before a "." may be a member.
    for (std::size_t dot = signingID.find('.'); dot != std::string_view::npos; dot = signingID.find('.', dot + 1))
        if (ids.contains(signingID.substr(0, dot))) return true;
    return false;
}

}  // namespace vorlane::Browsers
