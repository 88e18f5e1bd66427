#include "app/model/SetupSuggestions.h"

#include <algorithm>
#include <array>

#include "engine/apps/ApplicationDirectory.h"

namespace vorlane {
namespace {

// Trash folders: the home's, and the per-volume ones (".Trash-1000", ".Trash").
constexpr std::array<std::string_view, 3> kTrashParts{"/.local/share/Trash/", "/.Trash-", "/.Trash/"};
// Where removable drives are mounted.
constexpr std::array<std::string_view, 3> kRemovableRoots{"/media/", "/run/media/", "/mnt/"};

}  // namespace

const std::vector<RecommendedApp>& RecommendedApps::all() {
    static const std::vector<RecommendedApp> rows{
        {"Google Chrome", {"com.google.Chrome"}, {"google-chrome", "com.google.Chrome"}},
        {"Safari", {"com.apple.Safari"}, {}},
        {"Arc", {"company.thebrowser.Browser"}, {}},
        {"Brave Browser", {"com.brave.Browser"}, {"brave-browser", "com.brave.Browser", "brave_brave"}},
        {"ChatGPT", {"com.openai.chat"}, {}},
        {"Claude", {"com.anthropic.claudefordesktop"}, {}},
        {"Gemini", {}, {}},
        {"Antigravity", {"com.google.antigravity"}, {"antigravity"}},
        {"Perplexity", {"ai.perplexity.mac"}, {}},
        {"Slack", {"com.tinyspeck.slackmacgap"}, {"slack", "com.slack.Slack", "slack_slack"}},
        {"Telegram", {"ru.keepcoder.Telegram", "org.telegram.desktop"},
         {"org.telegram.desktop", "telegramdesktop", "telegram-desktop_telegram-desktop"}},
        {"WhatsApp", {"net.whatsapp.WhatsApp", "desktop.WhatsApp"}, {}},
        {"Discord", {"com.hnc.Discord"}, {"discord", "com.discordapp.Discord", "discord_discord"}},
        {"Binance", {}, {"binance"}},
        {"Bybit", {}, {}},
        {"OKX", {}, {}},
    };
    return rows;
}

bool RecommendedApps::isTrashOrRemovable(std::string_view path) {
    for (const auto part : kTrashParts) {
        if (path.find(part) != std::string_view::npos) return true;
    }
    return std::any_of(kRemovableRoots.begin(), kRemovableRoots.end(),
                       [path](std::string_view root) { return path.starts_with(root); });
}

std::vector<std::string> RecommendedApps::installed(const ApplicationDirectory& directory) {
    auto usable = [](const InstalledApp* app) {
        return app && !isTrashOrRemovable(app->entry) && !isTrashOrRemovable(app->realEntry) &&
               !isTrashOrRemovable(app->bundlePath);
    };
    std::vector<std::string> found;
    std::vector<std::string> realFiles;
    for (const auto& row : all()) {
        const InstalledApp* app = nullptr;
        for (const auto& id : row.desktopIDs) {
            if (const auto* candidate = directory.withID(id); usable(candidate)) {
                app = candidate;
                break;
            }
        }
        if (!app) {
            if (const auto* candidate = directory.named(row.name); usable(candidate)) app = candidate;
        }
        if (!app) continue;
        if (std::find(realFiles.begin(), realFiles.end(), app->realEntry) != realFiles.end()) continue;
        realFiles.push_back(app->realEntry);
        found.push_back(app->entry);
    }
    return found;
}

const std::vector<std::string>& RecommendedSites::all() {
    static const std::vector<std::string> sites{
        "chatgpt.com", "claude.ai",  "gemini.google.com", "perplexity.ai",    "grok.com",    "binance.com",
        "bybit.com",   "okx.com",    "web.telegram.org",  "web.whatsapp.com", "discord.com", "slack.com",
    };
    return sites;
}

const std::vector<std::string>& PartnerCatalog::countries() {
    static const std::vector<std::string> codes{"RS", "CH"};
    return codes;
}

}  // namespace vorlane
