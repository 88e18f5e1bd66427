#include "engine/apps/BrowserLaunch.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "engine/apps/Executables.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane::BrowserLaunch {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kElectronFramework = "Electron Framework.framework";
constexpr std::string_view kRendererHelperSuffix = "Helper (Renderer).app";
constexpr std::string_view kCrashpadHandler = "chrome_crashpad_handler";

// The names in one folder; a folder that cannot be listed is empty.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool hasMacRendererHelper(const fs::path& bundle) {
    const fs::path frameworks = bundle / "Contents" / "Frameworks";
    for (const auto& framework : entries(frameworks)) {
        if (!framework.ends_with(".framework") || framework == kElectronFramework) continue;
        const fs::path versions = frameworks / framework / "Versions";
        for (const auto& version : entries(versions)) {
            if (version == "Current") continue;
            const auto helpers = entries(versions / version / "Helpers");
            if (std::any_of(helpers.begin(), helpers.end(),
                            [](const std::string& name) { return name.ends_with(kRendererHelperSuffix); }))
                return true;
        }
    }
    return false;
}

bool isElectronFolder(const fs::path& folder) {
    return pathExists(folder / "resources" / "app.asar") || pathExists(folder / "resources" / "app");
}

bool isLinuxChromiumFolder(const fs::path& folder) {
    const auto& executables = chromiumExecutables();
    for (const auto& name : entries(folder))
        if (executables.contains(name) && Executables::isExecutableFile(folder / name)) return true;
    return Executables::isExecutableFile(folder / kCrashpadHandler) && !isElectronFolder(folder);
}

}  // namespace

const std::set<std::string, std::less<>>& chromiumIDs() {
    static const std::set<std::string, std::less<>> ids{
        // macOS bundle identifiers.
        "company.thebrowser.dia", "company.thebrowser.Browser", "com.google.Chrome", "com.google.Chrome.beta",
        "com.brave.Browser", "com.microsoft.edgemac", "org.chromium.Chromium", "com.vivaldi.Vivaldi",
        "com.operasoftware.Opera", "ru.yandex.desktop.yandex-browser",
        // Linux desktop-file ids of the same browsers (Flatpak ids among them).
        "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "google-chrome-beta",
        "google-chrome-unstable", "brave-browser", "brave-browser-beta", "brave", "microsoft-edge",
        "microsoft-edge-stable", "microsoft-edge-beta", "microsoft-edge-dev", "vivaldi", "vivaldi-stable",
        "opera", "yandex-browser", "yandex-browser-stable", "com.microsoft.Edge", "com.opera.Opera",
        "io.github.ungoogled_software.ungoogled_chromium",
        // Linux executable file names.
        "chrome", "msedge", "vivaldi-bin", "yandex_browser"};
    return ids;
}

const std::set<std::string, std::less<>>& chromiumExecutables() {
    static const std::set<std::string, std::less<>> names{"chrome",  "chromium",    "chromium-browser",
                                                          "brave",   "msedge",      "vivaldi-bin",
                                                          "opera",   "yandex_browser"};
    return names;
}

bool isChromium(const ApplicationRule& application) {
    if (chromiumIDs().contains(application.mainSigningID)) return true;
    const fs::path bundle(application.bundlePath);
    if (hasMacRendererHelper(bundle)) return true;
    std::error_code error;
    if (fs::is_directory(bundle, error)) return isLinuxChromiumFolder(bundle);
    return chromiumExecutables().contains(bundle.filename().string()) && Executables::isExecutableFile(bundle);
}

std::vector<std::string> arguments(std::uint16_t port) {
    return {
        "--proxy-server=http://127.0.0.1:" + std::to_string(port),
        "--proxy-bypass-list=<-loopback>;localhost;*.localhost;127.0.0.0/8;[::1]",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--disable-quic",
    };
}

std::map<std::string, std::string> environment(std::string_view timeZone) { return {{"TZ", std::string(timeZone)}}; }

std::vector<std::string> languageArguments(std::string_view code, bool chromium) {
    if (!chromium) return {};
    return {"--lang=" + std::string(code), "--accept-lang=" + std::string(code)};
}

namespace {

constexpr std::size_t kMaximumLanguageTag = 16;

struct LanguageTag {
    std::string language, script, region;
};

bool allOf(std::string_view text, int (*test)(int)) {
    return std::all_of(text.begin(), text.end(), [test](unsigned char c) { return test(c) != 0; });
}

std::optional<LanguageTag> parseLanguageTag(std::string_view code) {
    if (code.empty() || code.size() > kMaximumLanguageTag) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= code.size(); ++i) {
        if (i < code.size() && code[i] != '-' && code[i] != '_') continue;
        parts.push_back(code.substr(start, i - start));
        start = i + 1;
    }
    if (parts.size() > 3 || parts[0].size() < 2 || parts[0].size() > 3 || !allOf(parts[0], isalpha)) return std::nullopt;
    LanguageTag tag;
    for (char c : parts[0]) tag.language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::size_t next = 1;
    if (next < parts.size() && parts[next].size() == 4 && allOf(parts[next], isalpha)) {
        for (char c : parts[next]) tag.script.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        tag.script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag.script[0])));
        ++next;
    }
    if (next < parts.size()) {
        const auto region = parts[next];
        const bool letters = region.size() == 2 && allOf(region, isalpha);
        const bool digits = region.size() == 3 && allOf(region, isdigit);
        if (!letters && !digits) return std::nullopt;
        for (char c : region) tag.region.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        ++next;
    }
    if (next != parts.size()) return std::nullopt;
    return tag;
}

}  // namespace

bool isLanguageTag(std::string_view code) { return parseLanguageTag(code).has_value(); }

bool localeInstalled(const std::string& name) {
    const locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    ::freelocale(locale);
    return true;
}

std::map<std::string, std::string> languageEnvironment(std::string_view code, LocaleCheck installed) {
    auto tag = parseLanguageTag(code);
    if (!tag) return {};
    if (tag->region.empty() && tag->script == "Hans") tag->region = "CN";
    if (tag->region.empty() && tag->script == "Hant") tag->region = "TW";
    std::string value = tag->language;
    if (!tag->region.empty()) value += "_" + tag->region;
    std::map<std::string, std::string> environment{{"LANGUAGE", value}};
    std::string region = tag->region;
    if (region.empty())
        for (char c : tag->language) region.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const std::string locale = tag->language + "_" + region + ".UTF-8";
    if (installed && installed(locale)) {
        environment.emplace("LANG", locale);
        environment.emplace("LC_MESSAGES", locale);
    }
    return environment;
}

std::optional<std::uint16_t> freeGatewayPort(const std::vector<std::uint16_t>& inUse) {
    for (std::uint32_t port = BrowserProfile::kPortRangeFirst; port <= BrowserProfile::kPortRangeLast; ++port) {
        const auto candidate = static_cast<std::uint16_t>(port);
        if (std::find(inUse.begin(), inUse.end(), candidate) == inUse.end()) return candidate;
    }
    return std::nullopt;
}

}  // namespace vorlane::BrowserLaunch
