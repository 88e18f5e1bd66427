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
                       : localized("Its password is deleted from this computer too."),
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
        // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
        // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
        // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        text.message += " " + localized("The time zone stays %@ until relaunch.", {localizedCityName(*timezone)});
#pragma GCC diagnostic pop
    }
    return text;
}

PromptText switchProxy(const std::string& appName, const std::string& proxyName, const std::optional<std::string>& exitIP) {
    PromptText text{localized("Switch %@ to %@?", {appName, proxyName}),
                    localized("Open connections drop and reconnect through the new proxy. Sites will see a different "
                              "IP, exchanges may ask you to verify again."),
                    localized("Switch"), localized("Cancel")};
    // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
    // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
    // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (exitIP) text.message += " " + localized("New exit IP: %@.", {*exitIP});
#pragma GCC diagnostic pop
    return text;
}

PromptText quitAndRemove(const std::string& appName) {
    return {localized("Quit %@ first?", {appName}),
            localized("Vorlane opened it with its own gateway, and it goes online only through Vorlane. Removed while "
                      "running, it would stay without network until you open it again. Vorlane quits it, then "
                      "removes it from the list."),
            localized("Quit and remove"), localized("Cancel")};
}

PromptText relaunch(const std::string& appName) {
    return {localized("Relaunch %@?", {appName}),
            localized("Vorlane quits it and opens it again, so that its route, time zone and language apply. Save "
                      "your work in it first: what is not saved may be lost."),
            localized("Relaunch"), localized("Cancel")};
}

PromptText removeData(const std::vector<std::string>& folders, const std::string& program) {
    return {localized("Delete Vorlane's settings and history too?"),
            localized("They are in %@. The program itself stays at %@: to remove it and its service's files, run sudo "
                      "bash scripts/uninstall.sh in Vorlane's source folder, or remove its package.",
                      {localizedList(folders), program}),
            localized("Delete and quit"), localized("Keep and quit")};
}

PromptText quit(bool held) {
    return {localized("Quit Vorlane?"),
            held ? localized("Vorlane’s service stops when the app quits. Until you start Vorlane again, your pinned "
                             "apps and the sites you send through a proxy or block stay offline, so nothing of theirs "
                             "goes out directly. To let them use your regular connection instead, turn routing off.")
                 : localized("Vorlane’s service stops when the app quits. This computer cannot keep pinned apps "
                             "offline without it: until you start Vorlane again, they may go out directly over your "
                             "regular connection."),
            localized("Quit"), localized("Cancel"), localized("Turn Routing Off and Quit")};
}

}  // namespace vorlane::PromptTexts
