#include "app/services/Prompts.h"

#include "app/services/Texts.h"

namespace vorlane::PromptTexts {

PromptText pause() {
    return {localized("Pause Vorlane?"),
            localized("While paused, your apps skip their proxies and go out through your VPN or straight to the "
                      "internet. Sites will see that address."),
            localized("Pause"), localized("Cancel")};
}

PromptText deleteProxy(const std::string& proxyName, std::int64_t users) {
    return {localized("Delete proxy %@?", {proxyName}),
            users >= 1 ? localized("Apps and sites on it lose network access until you pick another proxy for "
                                   "them: %lld",
                                   {users})
                       : localized("Its password is deleted from this Mac too."),
            localized("Delete proxy"), localized("Cancel")};
}

PromptText switchNetwork(AppMode mode, const std::string& appName, const std::optional<std::string>& timezone) {
    const bool around = mode == AppMode::bypass;
    PromptText text{around ? localized("%@: around VPN", {appName}) : localized("%@: regular network", {appName}),
                    around ? localized("It’ll go straight out over Wi‑Fi or Ethernet: no VPN, no proxy. Sites will "
                                       "see your real IP and your current country.")
                           : localized("It’ll go out through your VPN, or directly if there isn’t one. Sites will see "
                                       "that address, not your proxy’s."),
                    localized("Switch"), localized("Cancel")};
    if (timezone) {
        text.message += " " + localized("The time zone stays %@ until relaunch.", {localizedCityName(*timezone)});
    }
    return text;
}

PromptText switchProxy(const std::string& appName, const std::string& proxyName, const std::optional<std::string>& exitIP) {
    PromptText text{localized("Switch %@ to %@?", {appName, proxyName}),
                    localized("Open connections drop and reconnect through the new proxy. Sites will see a different "
                              "IP, exchanges may ask you to verify again."),
                    localized("Switch"), localized("Cancel")};
    if (exitIP) text.message += " " + localized("New exit IP: %@.", {*exitIP});
    return text;
}

PromptText quitAndRemove(const std::string& appName) {
    return {localized("Quit %@ first?", {appName}),
            localized("Vorlane opened it with its own gateway, and it goes online only through Vorlane. Removed while "
                      "running, it would stay without network until you open it again. Vorlane quits it, then "
                      "removes it from the list."),
            localized("Quit and remove"), localized("Cancel")};
}

}  // namespace vorlane::PromptTexts
