#include "app/services/EngineTexts.h"

#include <optional>

#include "app/services/Texts.h"

namespace vorlane {
namespace {

// What stands between a form's fixed beginning and end in `text`; absent when the text lacks
// either or leaves nothing between them.
std::optional<std::string> argument(std::string_view text, std::string_view before, std::string_view after = {}) {
    if (text.size() <= before.size() + after.size() || !text.starts_with(before) || !text.ends_with(after)) {
        return std::nullopt;
    }
    return std::string(text.substr(before.size(), text.size() - before.size() - after.size()));
}

}  // namespace

std::string localizedEngineText(std::string_view text) {
    // Choosing an app.
    if (text == "choose an app: a desktop entry, an app folder or an executable") {
        return localized("choose an app: a desktop entry, an app folder or an executable");
    }
    if (const auto name = argument(text, "could not read the executable of ")) {
        return localized("could not read the executable of %@", {*name});
    }
    if (const auto folder = argument(text, "", " is a folder of the system, not an app")) {
        return localized("%@ is a folder of the system, not an app", {*folder});
    }
    // The engine's check of a rule for such a folder says the same in its own words.
    if (const auto folder = argument(text, "", " is a system folder, which holds the programs of many apps: choose the "
                                               "app's own program or folder")) {
        return localized("%@ is a folder of the system, not an app", {*folder});
    }
    if (const auto program = argument(text, "", " is given code, not a file: choose the app's script")) {
        return localized("%@ is given code, not a file: choose the app's script", {*program});
    }
    if (const auto program =
            argument(text, "", " runs the scripts and programs of other apps too: choose the app's own script or folder")) {
        return localized("%@ runs the scripts and programs of other apps too: choose the app's own script or folder",
                         {*program});
    }
    // A profile the engine refuses.
    if (text == "duplicate apps or proxies") return localized("duplicate apps or proxies");
    if (text == "invalid sites") return localized("invalid sites");
    if (text == "invalid browser gateway ports") return localized("invalid browser gateway ports");
    if (const auto name = argument(text, "invalid app ")) return localized("invalid app %@", {*name});
    if (const auto name = argument(text, "invalid site rules for ")) return localized("invalid site rules for %@", {*name});
    if (const auto name = argument(text, "invalid time zone for ")) return localized("invalid time zone for %@", {*name});
    if (const auto name = argument(text, "invalid proxy ")) return localized("invalid proxy %@", {*name});
    if (const auto name = argument(text, "", " cannot be added to its own list")) {
        return localized("%@ cannot be added to its own list", {*name});
    }
    // What the daemon answers a request it cannot take.
    if (text == "unknown command") return localized("unknown command");
    if (text == "no state") return localized("no state");
    // The engine's control socket.
    if (const auto user = argument(text, "the engine's socket is held by a program of user ", ", not by the engine")) {
        return localized("The Vorlane service's socket is held by a program of user %@, not by the service", {*user});
    }
    return std::string(text);
}

std::string localizedProxyError(std::string_view text) {
    // The engine's own fixed texts.
    if (text == "SOCKS5 rejected the login or password") return localized("SOCKS5 rejected the login or password");
    if (text == "HTTP proxy rejected the login or password") return localized("HTTP proxy rejected the login or password");
    if (text == "SOCKS5 rejected the authentication method") return localized("SOCKS5 rejected the authentication method");
    if (text == "proxy closed the connection") return localized("proxy closed the connection");
    if (text == "proxy connected but did not return an external IP") return localized("proxy connected but did not return an external IP");
    if (text == "HTTP proxy reply violates the protocol") return localized("HTTP proxy reply violates the protocol");
    if (text == "HTTP proxy sent a reply that is too long") return localized("HTTP proxy sent a reply that is too long");
    if (text == "invalid address in SOCKS5 reply") return localized("invalid address in SOCKS5 reply");
    if (text == "server did not respond within 15 s") return localized("server did not respond within 15 s");
    if (text == "connection cancelled") return localized("connection cancelled");
    // The system's words for the usual socket errors.
    if (text == "Connection refused") return localized("Connection refused");
    // A check's deadline cancels the read it cuts short, which then fails with the system's
    // words for a cancelled operation: to the user it is a proxy that did not answer in time.
    if (text == "Connection timed out" || text == "Operation canceled") return localized("Connection timed out");
    if (text == "Connection reset by peer") return localized("Connection reset by peer");
    if (text == "No route to host") return localized("No route to host");
    if (text == "Network is unreachable") return localized("Network is unreachable");
    if (const auto code = argument(text, "proxy could not open the site (SOCKS5, code ", ")")) {
        return localized("proxy could not open the site (SOCKS5, code %@)", {*code});
    }
    if (const auto status = argument(text, "proxy could not open the site (HTTP ", ")")) {
        return localized("proxy could not open the site (HTTP %@)", {*status});
    }
    if (const auto host = argument(text, "could not connect to ")) return localized("could not connect to %@", {*host});
    if (const auto status = argument(text, "check server answered ")) {
        return localized("check server answered %@", {*status});
    }
    if (const auto middle = argument(text, "", " s")) {
        const auto split = middle->find(" did not answer through the proxy within ");
        if (split != std::string::npos && split > 0) {
            const std::string host = middle->substr(0, split);
            const std::string seconds = middle->substr(split + std::string_view(" did not answer through the proxy within ").size());
            if (!seconds.empty()) return localized("%@ did not answer through the proxy within %@ s", {host, seconds});
        }
    }
    return std::string(text);
}

std::string localizedEngineError(const EngineReply& reply) {
    const std::string text = reply.error.value_or(std::string());
    if (!reply.errorCode) return localizedEngineText(text);
    return localizedRuleError(*reply.errorCode, reply.errorArguments.value_or(std::vector<std::string>()), text);
}

std::string localizedRuleError(const RuleError& error) {
    if (error.code().empty()) return localizedEngineText(error.message());
    return localizedRuleError(error.code(), error.arguments(), error.message());
}

std::string localizedRuleError(const std::string& code, const std::vector<std::string>& arguments, std::string_view text) {
    // A code whose arguments are not all there reads as the text.
    const bool named = !arguments.empty();
    const std::string first = named ? arguments[0] : std::string();
    if (code == ErrorCode::kUnknownCommand) return localized("unknown command");
    if (code == ErrorCode::kNoState) return localized("no state");
    if (code == ErrorCode::kDuplicates) return localized("duplicate apps or proxies");
    if (code == ErrorCode::kInvalidSites) return localized("invalid sites");
    if (code == ErrorCode::kInvalidGatewayPorts) return localized("invalid browser gateway ports");
    if (code == ErrorCode::kNotAllowed) {
        return localized("Vorlane's service does not serve this user: reinstall it from this account");
    }
    if (!named) return localizedEngineText(text);
    if (code == ErrorCode::kInvalidApp) return localized("invalid app %@", {first});
    if (code == ErrorCode::kSystemFolder) return localized("%@ is a folder of the system, not an app", {first});
    if (code == ErrorCode::kOwnApp) return localized("%@ cannot be added to its own list", {first});
    if (code == ErrorCode::kInvalidAppSites) return localized("invalid site rules for %@", {first});
    if (code == ErrorCode::kInvalidTimeZone) return localized("invalid time zone for %@", {first});
    if (code == ErrorCode::kInvalidProxy) return localized("invalid proxy %@", {first});
    if (code == ErrorCode::kMissingProxy || code == ErrorCode::kMissingSiteProxy) {
        return localized("%@ is routed through a proxy that is not in the profile", {first});
    }
    if (code == ErrorCode::kStateNotSaved) return localized("The Vorlane service could not save the rules: %@", {first});
    return localizedEngineText(text);
}

}  // namespace vorlane
