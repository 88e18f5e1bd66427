#pragma once
#include <QWidget>

#include "app/services/Prompts.h"

namespace vorlane {

// Each confirmation as a modal warning box: the confirm button first, then Cancel; Escape and
// closing the box answer no.
class AlertPrompts final : public Prompts {
public:
    bool confirmPause() override;
    bool confirmDeleteProxy(const std::string& proxyName, std::int64_t users) override;
    bool confirmSwitchNetwork(AppMode mode, const std::string& appName, const std::optional<std::string>& timezone) override;
    bool confirmSwitchProxy(const std::string& appName, const std::string& proxyName,
                            const std::optional<std::string>& exitIP) override;
    bool confirmQuitAndRemove(const std::string& appName) override;
    bool confirmRelaunch(const std::string& appName) override;

    // Shows one confirmation and waits for the answer.
    static bool ask(const PromptText& text);
};

}  // namespace vorlane
