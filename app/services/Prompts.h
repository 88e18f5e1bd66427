#pragma once
// The confirmations the model asks before changes that disturb what the user's apps are doing.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/model/AppMode.h"

namespace vorlane {

class Prompts {
public:
    virtual ~Prompts() = default;
    // Each returns true only when the user confirms.
    virtual bool confirmPause() = 0;
    virtual bool confirmDeleteProxy(const std::string& proxyName, std::int64_t users) = 0;
    virtual bool confirmSwitchNetwork(AppMode mode, const std::string& appName,
                                      const std::optional<std::string>& timezone) = 0;
    virtual bool confirmSwitchProxy(const std::string& appName, const std::string& proxyName,
                                    const std::optional<std::string>& exitIP) = 0;
    virtual bool confirmQuitAndRemove(const std::string& appName) = 0;
    // Before a running app the user started is quit to be opened again through Vorlane.
    virtual bool confirmRelaunch(const std::string& appName) = 0;
};

// Says yes to everything and shows nothing (demo mode).
class AllowAll final : public Prompts {
public:
    bool confirmPause() override { return true; }
    bool confirmDeleteProxy(const std::string&, std::int64_t) override { return true; }
    bool confirmSwitchNetwork(AppMode, const std::string&, const std::optional<std::string>&) override { return true; }
    bool confirmSwitchProxy(const std::string&, const std::string&, const std::optional<std::string>&) override {
        return true;
    }
    bool confirmQuitAndRemove(const std::string&) override { return true; }
    bool confirmRelaunch(const std::string&) override { return true; }
};

// The texts of one confirmation, in the interface language.
struct PromptText {
    std::string title;
    std::string message;
    std::string confirm;
    std::string cancel;

    friend bool operator==(const PromptText&, const PromptText&) = default;
};

namespace PromptTexts {
PromptText pause();
PromptText deleteProxy(const std::string& proxyName, std::int64_t users);
PromptText switchNetwork(AppMode mode, const std::string& appName, const std::optional<std::string>& timezone);
PromptText switchProxy(const std::string& appName, const std::string& proxyName, const std::optional<std::string>& exitIP);
PromptText quitAndRemove(const std::string& appName);
PromptText relaunch(const std::string& appName);
}  // namespace PromptTexts

}  // namespace vorlane
