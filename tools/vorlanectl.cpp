// vorlanectl: the Vorlane daemon's command line, for people and for scripts. It talks to the
// daemon over its control socket; `vorlanectl help` lists the commands, `vorlanectl help
// COMMAND` (or COMMAND --help) explains one.
//
// Exit status: 0 when the daemon answered without an error, 1 when it answered with one (or
// `check` named a proxy it does not have), 2 for a wrong command line or a file that is not a
// usable profile, 3 when the daemon could not be reached, did not answer, or does not serve this
// user.
//
// Every text that comes from the daemon or a file (names, hosts, paths, errors) is printed with
// its control characters, invisible format characters, blanks other than the space and stray or
// stacked combining marks escaped, so that a name can neither move the cursor, speak to the
// terminal, turn the rest of the line around, pass for blank nor draw over its neighbours.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/control/ControlClient.h"
#include "engine/model/ProfileRules.h"
#include "engine/support/InstallPaths.h"
#include "engine/support/Text.h"
#include "platform/AtomicFile.h"
#include "platform/linux/divert/GuardHold.h"

namespace {

using namespace vorlane;

constexpr int kAnsweredWithError = 1;
constexpr int kUsage = 2;
constexpr int kUnreachable = 3;

struct CommandHelp {
    const char* name;
    const char* synopsis;
    const char* summary;  // one line, for the list of commands
    const char* text;
};

const std::vector<CommandHelp>& commands() {
    static const std::vector<CommandHelp> all{
        {"status", "status [--json] [--bpf-folder DIR]", "diverting or not, rules, proxy health",
         "Whether the daemon diverts this machine's traffic, the rules of the user running this by\n"
         "name with their modes (each served user routes their own processes by rules of their\n"
         "own; run by root, also how many other users have rules), each proxy's health, the open\n"
         "connections and the around-VPN path. --json prints the daemon's status record as it\n"
         "sent it, for scripts.\n"
         "While no daemon answers, whether its guard still keeps pinned apps offline (and other\n"
         "apps' lookups of proxied or blocked sites held), read from this network namespace and\n"
         "the folder of the daemon's pinned kernel programs (--bpf-folder, as the daemon's; reading\n"
         "them needs root); --json prints {\"running\": false, \"pinnedAppsHeld\": ..., \"sitesHeld\": ...}\n"
         "(null where it cannot be read). The exit status is 3 either way.\n"},
        {"rules", "rules [--json]", "the apps, sites and proxies routed by",
         "The rules the daemon routes this user's processes by: apps, sites and site groups with\n"
         "their modes and proxies, and the proxies (never their passwords). --json prints the\n"
         "routing profile.\n"},
        {"apply", "apply FILE", "send a routing profile to the daemon",
         "Sends a routing profile to the daemon, which checks it, saves it and routes the processes\n"
         "of the user running this by it (other users' rules stay as they are). FILE\n"
         "holds a profile ({\"proxies\", \"routes\", \"sites\", \"groups\"}) or an engine state\n"
         "({\"profile\": ..., \"secrets\": {PROXY-ID: PASSWORD}}); docs/profile.md describes both.\n"
         "A profile the daemon refuses is not applied, and the reason is printed.\n"},
        {"check", "check [PROXY-ID] [--no-lookup] [--json]", "check proxies and their exit addresses",
         "Probes one proxy (or every proxy of the rules) and, unless --no-lookup, looks up what its\n"
         "exit address is; prints the proxies' health once every check has ended.\n"},
        {"remove-divert", "remove-divert [--bpf-folder DIR]", "turn routing off after the daemon stopped (root)",
         "Removes what a daemon that is gone left of its divert in this network namespace: the\n"
         "policy rule, and the guard that keeps pinned apps and proxied or blocked sites offline\n"
         "while the daemon is away (they go out directly again), with the kernel programs pinned\n"
         "in DIR (the daemon's --bpf-folder; by default its own). While a daemon runs in this\n"
         "network namespace nothing is touched: it says which process holds the namespace, and\n"
         "the exit status is 1. Needs root; runs the daemon's program with --remove-divert.\n"},
        {"help", "help [COMMAND]", "list the commands, or explain one", "Lists the commands, or explains one.\n"},
    };
    return all;
}

const CommandHelp* findCommand(const std::string& name) {
    for (const auto& command : commands())
        if (name == command.name) return &command;
    return nullptr;
}

std::string commandNames() {
    std::string names;
    for (const auto& command : commands()) names += (names.empty() ? "" : ", ") + std::string(command.name);
    return names;
}

std::string usage() {
    std::ostringstream out;
    out << "usage: vorlanectl [--socket PATH] [--daemon-uid UID] COMMAND [ARGUMENTS]\n\n"
        << "Talks to the Vorlane daemon, which routes this machine's traffic by its rules.\n\n"
        << "Commands:\n";
    for (const auto& command : commands())
        out << "  " << std::left << std::setw(42) << command.synopsis << command.summary << "\n";
    out << "\nOptions:\n"
        << "  --socket PATH     the daemon's control socket (default " << ControlClient::kDefaultSocketPath << ")\n"
        << "  --daemon-uid UID  the user the daemon must run as (default 0, root)\n"
        << "  --help            this text; COMMAND --help or help COMMAND explains a command\n\n"
        << "Exit status: 0 answered, 1 answered with an error, 2 wrong command line,\n"
        << "3 daemon not reached, not answering, or not serving this user.\n";
    return out.str();
}

void printCommandHelp(const CommandHelp& command) {
    std::cout << "usage: vorlanectl " << command.synopsis << "\n\n" << command.text;
}

// A wrong command line: the reason, then what would have been valid.
struct UsageError {
    std::string reason;
    const CommandHelp* command = nullptr;
};

struct Invocation {
    ControlClient::Options client;
    std::string command;
    std::vector<std::string> arguments;
};

Invocation parseGlobal(const std::vector<std::string>& arguments) {
    Invocation invocation;
    std::size_t at = 0;
    auto value = [&](const std::string& name) -> const std::string& {
        if (at + 1 >= arguments.size()) throw UsageError{"missing value of " + name};
        return arguments[++at];
    };
    for (; at < arguments.size() && arguments[at].starts_with("-"); ++at) {
        const std::string& name = arguments[at];
        if (name == "--socket") {
            invocation.client.socketPath = value(name);
        } else if (name == "--daemon-uid") {
            const std::string& text = value(name);
            unsigned uid = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
            if (text.empty() || error != std::errc() || end != text.data() + text.size())
                throw UsageError{"--daemon-uid takes a number, not " + text};
            invocation.client.daemonUid = uid;
        } else if (name == "--help" || name == "-h") {
            invocation.command = "help";
            return invocation;
        } else {
            throw UsageError{"unknown option " + name + " (valid before the command: --socket, --daemon-uid, --help)"};
        }
    }
    if (at >= arguments.size()) throw UsageError{"no command (one of " + commandNames() + ")"};
    invocation.command = arguments[at++];
    invocation.arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
    return invocation;
}

// --- what the daemon says, for a person ---------------------------------------------------------

// `text` for a terminal: controls, bidirectional and other invisible format characters, blanks
// other than the space and stray or stacked combining marks as escapes (\x1b, \u009b,
// \u202e, \u3000), bytes that are not UTF-8 as U+FFFD.
std::string printable(std::string_view text) { return text::escapedForTerminal(text); }

// A document as indented JSON for a terminal: the writer escapes C0 controls inside strings
// already; DEL, the C1 controls, the invisible format characters (bidirectional controls,
// zero-width characters, U+2028 and U+2029), blanks other than the space and combining marks
// with nothing to sit on or stacked (text::hiddenScalars) are escaped here too, as \u escapes
// (a pair of them beyond U+FFFF), so the value read back is the same.
std::string printableJson(const Json& document) {
    const std::string text = text::decodeUtf8Lossy(document.dump(2));
    const auto scalars = text::scalars(text);
    if (!scalars) return text;
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned unit) {
        char written[8];
        std::snprintf(written, sizeof written, "\\u%04x", unit);
        out += written;
    };
    const auto hidden = text::hiddenScalars(*scalars);
    for (std::size_t i = 0; i < scalars->size(); ++i) {
        const char32_t scalar = (*scalars)[i];
        const auto code = static_cast<unsigned>(scalar);
        // Below DEL only the writer's own layout is left (line breaks and indentation).
        if (code < 0x7f || !hidden[i]) {
            out += text::utf8(std::u32string_view(&scalar, 1));
        } else if (code <= 0xffff) {
            escape(code);
        } else {
            escape(0xd800 + ((code - 0x10000) >> 10));
            escape(0xdc00 + ((code - 0x10000) & 0x3ff));
        }
    }
    return out;
}

std::string modeText(AppMode mode, const std::optional<Uuid>& proxyID, const RoutingProfile& profile) {
    switch (mode) {
        case AppMode::proxy: {
            const auto proxy = profile.proxy(proxyID);
            return proxy ? "proxy " + printable(proxy->name) : "proxy (none)";
        }
        case AppMode::direct: return "direct";
        case AppMode::bypass: return "around VPN";
        case AppMode::blocked: return "blocked";
    }
    return "?";
}

std::string healthText(const ProxyHealth& health) {
    std::string text;
    switch (health.state) {
        case ProxyCheck::unknown: text = "not checked yet"; break;
        case ProxyCheck::checking: text = "checking"; break;
        case ProxyCheck::ok: text = "ok"; break;
        case ProxyCheck::failed: text = "FAILED"; break;
    }
    if (health.ip) text += ", exit " + printable(*health.ip);
    if (health.latency) text += ", " + std::to_string(*health.latency) + " ms";
    if (health.error) text += ": " + printable(*health.error);
    if (health.reportError) text += " (" + printable(*health.reportError) + ")";
    return text;
}

void printRules(const RoutingProfile& profile) {
    std::cout << "Apps (" << profile.routes.size() << "):\n";
    if (profile.routes.empty()) std::cout << "  none\n";
    for (const auto& route : profile.routes) {
        std::cout << "  " << std::left << std::setw(24) << printable(route.application.name) << " " << std::setw(22)
                  << modeText(route.mode, route.proxyID, profile) << " " << printable(route.application.bundlePath) << "\n";
        for (const auto& site : route.sites)
            std::cout << "      site " << printable(site.domain) << ": " << modeText(site.mode, site.proxyID, profile)
                      << "\n";
    }
    std::cout << "Sites (" << profile.sites.size() << "):\n";
    if (profile.sites.empty()) std::cout << "  none\n";
    for (const auto& site : profile.sites) {
        std::cout << "  " << std::left << std::setw(24) << printable(site.domain) << " "
                  << modeText(site.mode, site.proxyID, profile);
        if (const auto group = profile.group(site.groupID)) std::cout << "  (group " << printable(group->name) << ")";
        std::cout << "\n";
    }
    if (!profile.groups.empty()) {
        std::cout << "Groups (" << profile.groups.size() << "):\n";
        for (const auto& group : profile.groups)
            std::cout << "  " << std::left << std::setw(24) << printable(group.name) << " "
                      << modeText(group.mode, group.proxyID, profile) << "\n";
    }
    std::cout << "Proxies (" << profile.proxies.size() << "):\n";
    if (profile.proxies.empty()) std::cout << "  none\n";
    for (const auto& proxy : profile.proxies)
        std::cout << "  " << std::left << std::setw(24) << printable(proxy.name) << " " << rawValue(proxy.kind) << " "
                  << printable(proxy.host) << ":" << proxy.port
                  << (proxy.username.empty() ? "" : " (login " + printable(proxy.username) + ")") << "  id "
                  << proxy.id.text() << "\n";
}

void printProxies(const EngineStatus& status, const std::optional<RoutingProfile>& profile) {
    std::cout << "Proxies:\n";
    if (status.proxies.empty()) std::cout << "  none\n";
    for (const auto& health : status.proxies) {
        std::string name = health.id.text();
        if (profile)
            if (const auto proxy = profile->proxy(health.id)) name = printable(proxy->name);
        std::cout << "  " << std::left << std::setw(24) << name << " " << healthText(health) << "\n";
    }
}

void printStatus(const EngineStatus& status, const std::optional<RoutingProfile>& profile) {
    std::cout << "Diverting:    ";
    if (!status.diverting) {
        std::cout << "unknown (the daemon does not say)\n";
    } else if (*status.diverting) {
        std::cout << "yes, this machine's traffic reaches the daemon\n";
    } else if (status.divertMissing && !status.divertMissing->empty()) {
        std::string pieces;
        for (const auto& piece : *status.divertMissing) pieces += (pieces.empty() ? "" : ", ") + printable(piece);
        std::cout << "NO: the kernel lost part of the daemon's divert (" << pieces
                  << "); the daemon checks each second, puts back what it can and logs it\n";
    } else {
        std::cout << "NO: the daemon answers but routes nothing (started without --flow-source linux)\n";
    }
    if (status.pinningErrors)
        for (const auto& error : *status.pinningErrors) std::cout << "Pinned apps:  " << printable(error) << "\n";
    if (status.pinning && status.pinning->interpretersHeld) {
        // Held while the daemon is away only where its kernel programs stay pinned.
        const auto guard = status.pinning->guard;
        const bool heldWhileAway = guard == PinningReport::Guard::held || guard == PinningReport::Guard::appsOnly;
        std::cout << "Interpreters: a program that a user with pinned apps starts through an interpreter on a file "
                     "(python3 tool.py, sh job.sh) waits for the daemon to place it"
                  << (heldWhileAway ? ", and is held offline while the daemon is away" : "")
                  << ": this kernel does not let the daemon follow the files programs open ("
                  << printable(*status.pinning->interpretersHeld) << ")\n";
    }
    std::cout << "Build:        " << printable(status.build.value_or("unknown")) << "\n";
    if (status.startedAt) {
        const auto seconds = static_cast<std::time_t>(status.startedAt->unixTime());
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        std::cout << "Started:      " << std::put_time(&utc, "%Y-%m-%d %H:%M:%S UTC") << "\n";
    }
    std::cout << "Connections:  " << status.activeConnections << " open\n";
    if (status.bypassAvailable)
        std::cout << "Around VPN:   "
                  << (*status.bypassAvailable ? "available" : "unavailable: " + printable(status.bypassError.value_or("")))
                  << "\n";
    // The rules below are this user's own; others' are theirs to see.
    if (status.otherUsers && *status.otherUsers > 0)
        std::cout << "Other users:  " << *status.otherUsers << " route by rules of their own (not shown here)\n";
    std::map<Uuid, const RouteStatus*> routes;
    for (const auto& route : status.routes) routes.emplace(route.id, &route);
    if (profile) {
        std::cout << "Apps:\n";
        if (profile->routes.empty()) std::cout << "  none\n";
        for (const auto& route : profile->routes) {
            std::cout << "  " << std::left << std::setw(24) << printable(route.application.name) << " "
                      << modeText(route.mode, route.proxyID, *profile);
            if (const auto found = routes.find(route.id); found != routes.end() && found->second->lastError)
                std::cout << "  last error: " << printable(*found->second->lastError);
            std::cout << "\n";
        }
        std::cout << "Sites:        " << profile->sites.size() << " (vorlanectl rules lists them)\n";
    } else {
        std::cout << "Apps:         " << status.routes.size() << " (this daemon does not name them)\n";
    }
    printProxies(status, profile);
}

// --- the commands -------------------------------------------------------------------------------

// The request's reply, or the exit status of a failure (printed); `failure` hears why none came.
std::variant<EngineReply, int> ask(const Invocation& invocation, const EngineRequest& request,
                                   std::optional<ControlError::Kind>* failure = nullptr) {
    const ControlClient client(invocation.client);
    try {
        return client.send(request);
    } catch (const ControlError& error) {
        if (failure) *failure = error.kind();
        // The engine's own text is the key the app translates; here the service is named as
        // the person at the terminal knows it.
        if (error.kind() == ControlError::Kind::notRunning)
            std::cerr << "vorlanectl: the Vorlane service isn't running (no daemon listens at "
                      << printable(invocation.client.socketPath) << ")\n";
        else
            std::cerr << "vorlanectl: " << printable(error.what()) << "\n";
        return kUnreachable;
    }
}

// The rules, for the proxies' names where a reply carries only their ids; absent from a daemon
// that does not list them (the ids are printed then).
std::optional<RoutingProfile> proxyNames(const Invocation& invocation) {
    try {
        const auto reply = ControlClient(invocation.client).send(EngineRequest(EngineRequest::Command::rules));
        if (!reply.error) return reply.rules;
    } catch (const ControlError&) {
    }
    return std::nullopt;
}

// The error of an answer, printed; its exit status.
int answeredWithError(const EngineReply& reply) {
    std::cerr << "vorlanectl: the daemon refused: " << printable(*reply.error) << "\n";
    return reply.errorCode == ErrorCode::kNotAllowed ? kUnreachable : kAnsweredWithError;
}

// Keys of `given` that its record's own encoding `known` lacks: misspelled or unknown keys, which
// decoding would pass over in silence. A key whose value is null or an empty list says nothing
// and is let be; `where` names the place, for the message.
void unknownKeys(const Json& given, const Json& known, const std::string& where, std::vector<std::string>& found) {
    if (given.is_object() && known.is_object()) {
        for (const auto& [key, value] : given.items()) {
            const std::string place = where.empty() ? key : where + "." + key;
            const auto match = known.find(key);
            if (match != known.end()) {
                unknownKeys(value, *match, place, found);
            } else if (!value.is_null() && !(value.is_array() && value.empty()) &&
                       !(key == "timezone" && where.ends_with(".browser"))) {  // the earlier place of a time zone
                found.push_back(place);
            }
        }
    } else if (given.is_array() && known.is_array()) {
        for (std::size_t i = 0; i < std::min(given.size(), known.size()); ++i)
            unknownKeys(given[i], known[i], where + "[" + std::to_string(i) + "]", found);
    }
}

// What is wrong with a profile as a file holds it, before it goes to the daemon: keys that are
// missing or unknown, and the limits it passes, each by name.
void checkProfile(const std::string& path, const Json& document, const RoutingProfile& profile, const char* where) {
    const CommandHelp* apply = findCommand("apply");
    const std::string in = path + (where[0] ? std::string(" (") + where + ")" : std::string());
    for (const char* key : {"proxies", "routes", "sites"})
        if (!document.contains(key))
            throw UsageError{in + " lacks \"" + key +
                                 "\": a profile holds \"proxies\", \"routes\", \"sites\" and optionally \"groups\" "
                                 "(docs/profile.md describes the format)",
                             apply};
    std::vector<std::string> unknown;
    unknownKeys(document, JsonCodec<RoutingProfile>::encode(profile), "", unknown);
    if (!unknown.empty()) {
        std::string list;
        for (const auto& key : unknown) list += (list.empty() ? "" : ", ") + printable(key);
        throw UsageError{in + " has keys a profile does not know: " + list + " (docs/profile.md describes the format)",
                         apply};
    }
    if (profile.sites.size() > RoutingProfile::kSiteLimit)
        throw UsageError{in + " holds " + std::to_string(profile.sites.size()) + " site rules, more than the " +
                             std::to_string(RoutingProfile::kSiteLimit) + " a profile may hold",
                         apply};
    for (const auto& route : profile.routes) {
        const std::string app = "app " + printable(route.application.name);
        if (const auto problem = bundlePathProblem(route.application.bundlePath))
            throw UsageError{in + ": " + app + " has the bundlePath \"" + printable(route.application.bundlePath) +
                                 "\", which cannot be used: " + *problem,
                             apply};
        if (route.sites.size() > kAppSiteLimit)
            throw UsageError{in + ": " + app + " holds " + std::to_string(route.sites.size()) +
                                 " site rules, more than the " + std::to_string(kAppSiteLimit) +
                                 " an app rule may hold",
                             apply};
    }
}

EngineState readState(const std::string& path) {
    std::string text;
    try {
        text = platform::readFile(path);
    } catch (const std::exception& error) {
        throw UsageError{error.what(), findCommand("apply")};
    }
    Json document;
    try {
        document = json::parse(text);
    } catch (const std::exception& error) {
        throw UsageError{path + " is not JSON: " + error.what(), findCommand("apply")};
    }
    EngineState state;
    const bool isState = document.is_object() && document.contains("profile");
    try {
        state = isState ? JsonCodec<EngineState>::decode(document) : EngineState{JsonCodec<RoutingProfile>::decode(document), {}};
    } catch (const std::exception& error) {
        throw UsageError{path + " holds neither a profile nor an engine state: " + printable(error.what()) +
                             " (docs/profile.md describes the format)",
                         findCommand("apply")};
    }
    if (isState) {
        for (const auto& [key, value] : document.items())
            if (key != "profile" && key != "secrets")
                throw UsageError{path + " has a key an engine state does not know: " + printable(key) +
                                     " (it holds \"profile\" and \"secrets\"; docs/profile.md describes the format)",
                                 findCommand("apply")};
        checkProfile(path, document["profile"], state.profile, "its profile");
    } else {
        checkProfile(path, document, state.profile, "");
    }
    return state;
}

bool takeFlag(std::vector<std::string>& arguments, const std::string& flag) {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (*it == flag) {
            arguments.erase(it);
            return true;
        }
    }
    return false;
}

// The value of `option` (removed with it), or absent.
std::optional<std::string> takeOption(std::vector<std::string>& arguments, const std::string& option,
                                      const CommandHelp* command) {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (*it != option) continue;
        if (std::next(it) == arguments.end()) throw UsageError{"missing value of " + option, command};
        std::string value = *std::next(it);
        arguments.erase(it, std::next(it, 2));
        return value;
    }
    return std::nullopt;
}

// The folder of the daemon's pinned kernel programs, as its --bpf-folder takes it.
std::string pinFolderOption(std::vector<std::string>& arguments, const CommandHelp* command) {
    const auto folder = takeOption(arguments, "--bpf-folder", command);
    if (!folder) return std::string(InstallPaths::kPinFolder);
    if (*folder != "none" && (folder->empty() || folder->front() != '/'))
        throw UsageError{"--bpf-folder takes an absolute path (or none), not " + *folder, command};
    return *folder;
}

// While no daemon answers: whether what it left in this network namespace still holds pinned
// apps, printed for a person or as JSON.
void printGuardWhileAway(const std::string& pinFolder, bool asJson) {
    const bool canLook = ::geteuid() == 0;
    const auto hold = canLook ? platform::guardHeldIn(pinFolder == "none" ? std::string() : pinFolder)
                              : platform::GuardHold{};
    if (asJson) {
        Json out{{"running", false}};
        out["pinnedAppsHeld"] = canLook ? Json(hold.apps) : Json();
        out["sitesHeld"] = canLook ? Json(hold.sites) : Json();
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::cout << "While the daemon is away:\n";
    if (!canLook) {
        std::cout << "Pinned apps:  unknown (looking at the guard needs root)\n";
        return;
    }
    if (!hold.table) {
        std::cout << "Pinned apps:  NOT held: no guard in this network namespace, they connect directly\n"
                  << "Sites:        NOT held: other apps reach proxied or blocked sites directly\n";
        return;
    }
    std::cout << "Pinned apps:  "
              << (hold.apps ? "held offline by the guard"
                            : "NOT held: the daemon's kernel programs are not pinned in " + printable(pinFolder) +
                                  ", they connect directly")
              << "\n";
    std::cout << "Sites:        "
              << (hold.sites ? "other apps' lookups of proxied or blocked sites are held"
                             : "NOT held: other apps can look up proxied or blocked sites and reach them directly")
              << "\n";
}

void noMoreArguments(const std::vector<std::string>& arguments, const CommandHelp* command) {
    if (!arguments.empty()) throw UsageError{"unexpected argument " + arguments.front(), command};
}

// The daemon's program, whose --remove-divert does the work: beside vorlanectl in a build tree,
// else where this build installs it.
std::string daemonProgram() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string here = std::string(self, static_cast<std::size_t>(length));
        const std::string folder = here.substr(0, here.rfind('/'));
        for (const std::string& candidate : {folder + "/../extension/vorlane-extension", folder + "/vorlane-extension"})
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string(InstallPaths::kDaemonProgram);
}

int run(Invocation invocation) {
    auto arguments = invocation.arguments;
    const CommandHelp* command = findCommand(invocation.command);
    if (!command) throw UsageError{"unknown command " + invocation.command + " (one of " + commandNames() + ")"};
    if (invocation.command != "help" && takeFlag(arguments, "--help")) {
        printCommandHelp(*command);
        return 0;
    }
    if (invocation.command == "help") {
        if (arguments.empty()) {
            std::cout << usage();
            return 0;
        }
        const CommandHelp* asked = findCommand(arguments.front());
        if (!asked) throw UsageError{"no command " + arguments.front() + " (one of " + commandNames() + ")"};
        printCommandHelp(*asked);
        return 0;
    }
    if (invocation.command == "remove-divert") {
        const std::string pinFolder = pinFolderOption(arguments, command);
        noMoreArguments(arguments, command);
        const std::string program = daemonProgram();
        ::execl(program.c_str(), program.c_str(), "--remove-divert", "--bpf-folder", pinFolder.c_str(),
                static_cast<char*>(nullptr));
        std::cerr << "vorlanectl: cannot run " << printable(program) << ": " << std::strerror(errno) << "\n";
        return kUnreachable;
    }

    const bool asJson = takeFlag(arguments, "--json");
    EngineRequest request;
    std::string pinFolder;
    if (invocation.command == "status") {
        pinFolder = pinFolderOption(arguments, command);
        noMoreArguments(arguments, command);
        // The rules' reply carries the status too, with the names a person reads.
        request = EngineRequest(EngineRequest::Command::rules);
    } else if (invocation.command == "rules") {
        noMoreArguments(arguments, command);
        request = EngineRequest(EngineRequest::Command::rules);
    } else if (invocation.command == "apply") {
        if (asJson) throw UsageError{"apply takes no --json", command};
        if (arguments.size() != 1) throw UsageError{"apply takes one FILE", command};
        request = EngineRequest(EngineRequest::Command::apply, readState(arguments[0]));
        if (const std::size_t size = request.encode().size(); size > EngineRequest::kMaxMessageBytes)
            throw UsageError{arguments[0] + " makes a request of " + std::to_string(size) + " bytes, more than the " +
                                 std::to_string(EngineRequest::kMaxMessageBytes) + " bytes (1 MiB) the daemon reads",
                             command};
    } else if (invocation.command == "check") {
        request = EngineRequest(EngineRequest::Command::check);
        if (takeFlag(arguments, "--no-lookup")) request.lookup = false;
        if (arguments.size() > 1) throw UsageError{"check takes at most one PROXY-ID", command};
        if (arguments.size() == 1) {
            const auto id = Uuid::parse(arguments[0]);
            if (!id) throw UsageError{"not a proxy id: " + arguments[0] + " (vorlanectl rules lists them)", command};
            request.proxyID = *id;
        }
    }

    std::optional<ControlError::Kind> failure;
    auto asked = ask(invocation, request, &failure);
    if (auto* status = std::get_if<int>(&asked)) {
        // No daemon answers: what it left behind is all that holds pinned apps now.
        if (invocation.command == "status" &&
            (failure == ControlError::Kind::notRunning || failure == ControlError::Kind::didNotRespond))
            printGuardWhileAway(pinFolder, asJson);
        return *status;
    }
    EngineReply reply = std::get<EngineReply>(std::move(asked));
    if (reply.error && reply.errorCode == ErrorCode::kUnknownCommand && request.command == EngineRequest::Command::rules &&
        invocation.command == "status") {
        // An older daemon: the status alone, without names.
        asked = ask(invocation, EngineRequest(EngineRequest::Command::status));
        if (auto* status = std::get_if<int>(&asked)) return *status;
        reply = std::get<EngineReply>(std::move(asked));
    }
    if (reply.error) return answeredWithError(reply);
    if (!reply.status) {
        std::cerr << "vorlanectl: " << ControlClient::didNotRespondText() << "\n";
        return kUnreachable;
    }
    if (invocation.command == "rules") {
        if (!reply.rules) {
            std::cerr << "vorlanectl: this daemon does not list its rules (it is older than vorlanectl)\n";
            return kAnsweredWithError;
        }
        std::cout << (asJson ? printableJson(json::parse(json::encodeText(*reply.rules))) + "\n" : "");
        if (!asJson) printRules(*reply.rules);
        return 0;
    }
    if (asJson) {
        std::cout << printableJson(json::parse(json::encodeText(*reply.status))) << "\n";
        return 0;
    }
    if (invocation.command == "apply") {
        std::cout << "applied: " << request.state->profile.routes.size() << " apps, " << request.state->profile.sites.size()
                  << " sites, " << request.state->profile.proxies.size() << " proxies\n";
        if (reply.status->diverting == false)
            std::cout << "note: the daemon diverts no traffic, so nothing is routed by these rules yet\n";
        return 0;
    }
    if (invocation.command == "check") {
        printProxies(*reply.status, proxyNames(invocation));
        if (request.proxyID && std::none_of(reply.status->proxies.begin(), reply.status->proxies.end(),
                                            [&](const ProxyHealth& health) { return health.id == *request.proxyID; })) {
            std::cerr << "vorlanectl: the daemon has no proxy " << request.proxyID->text()
                      << " (vorlanectl rules lists them)\n";
            return kAnsweredWithError;
        }
        return 0;
    }
    printStatus(*reply.status, reply.rules);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parseGlobal(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const UsageError& error) {
        std::cerr << "vorlanectl: " << printable(error.reason) << "\n";
        if (error.command) {
            std::cerr << "usage: vorlanectl " << error.command->synopsis << "\n";
        } else {
            std::cerr << "run vorlanectl --help for the commands\n";
        }
        return kUsage;
    }
}
