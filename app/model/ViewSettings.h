#pragma once
// What the windows keep between runs: the main window's frame, whether its sidebar is narrow,
// where the pill was dragged to and the pill's look. The keys are those of the users' settings
// files; a value of the wrong kind reads as none.
#include <optional>
#include <string>
#include <string_view>

#include "app/services/SettingsStore.h"

namespace vorlane {

class ViewSettings {
public:
    static constexpr std::string_view kHubFrame = "VorlaneHub";
    static constexpr std::string_view kSidebarCollapsed = "sidebarCollapsed";
    static constexpr std::string_view kPillOrigin = "pillOrigin";
    static constexpr std::string_view kPillStyle = "pillStyle";

    explicit ViewSettings(SettingsStore& settings) : settings_(settings) {}

    // The main window's geometry as the toolkit saved it, in base64.
    std::optional<std::string> hubFrame() const { return text(kHubFrame); }
    void setHubFrame(const std::string& frame) { settings_.setValue(kHubFrame, Json(frame)); }

    bool sidebarCollapsed() const;
    void setSidebarCollapsed(bool collapsed) { settings_.setValue(kSidebarCollapsed, Json(collapsed)); }

    // The pill's top left corner as stored ([x, y]); its reader decides what fits the screens.
    std::optional<Json> pillOrigin() const { return settings_.value(kPillOrigin); }
    void setPillOrigin(int x, int y) { settings_.setValue(kPillOrigin, Json::array({x, y})); }
    void forgetPillOrigin() { settings_.remove(kPillOrigin); }

    // The raw value of the pill's look, if one is stored.
    std::optional<std::string> pillStyle() const { return text(kPillStyle); }

private:
    std::optional<std::string> text(std::string_view key) const;

    SettingsStore& settings_;
};

}  // namespace vorlane
