#include "app/model/NetworkTrace.h"

#include <QPointer>

#include "app/model/ModelLog.h"
#include "engine/model/CloudflareTrace.h"

namespace vorlane {
namespace {

constexpr int kOK = 200;
constexpr std::uint16_t kDefaultPort = 443;

// What demo mode shows: an address in the Netherlands through the VPN, one in Indonesia around it.
const NetworkSeen::Seen kDemoThroughVPN{"185.107.56.20", "NL"};
const NetworkSeen::Seen kDemoAroundVPN{"103.10.66.14", "ID"};

// "host" or "host:port" ("[address]:port" for IPv6); the default port when none is given.
std::optional<std::pair<std::string, std::uint16_t>> hostAndPort(const std::string& text) {
    std::string host = text;
    std::uint16_t port = kDefaultPort;
    std::string portText;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        const std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
        }
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        portText = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (!portText.empty()) {
        try {
            std::size_t used = 0;
            const int number = std::stoi(portText, &used);
            if (used != portText.size() || number < 1 || number > 65535) return std::nullopt;
            port = static_cast<std::uint16_t>(number);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    return std::pair{host, port};
}

}  // namespace

NetworkTrace::NetworkTrace(const platform::Clock& clock, AppHttpClient& http, AroundTrace* around,
                           const std::map<std::string, std::string>& variables, bool demo)
    : clock_(clock), http_(http), around_(around), demo_(demo) {
    if (const auto host = variables.find(kHostVariable); host != variables.end() && !host->second.empty()) {
        if (const auto parsed = hostAndPort(host->second)) {
            endpoint_.host = parsed->first;
            endpoint_.port = parsed->second;
        } else {
            ModelLog::error(std::string(kHostVariable) + " is not a host or host:port; the trace asks " + endpoint_.host);
        }
    }
    if (const auto file = variables.find(kAuthorityVariable); file != variables.end() && !file->second.empty()) {
        endpoint_.authorityFile = file->second;
    }
}

std::optional<NetworkSeen::Seen> NetworkTrace::seenIn(std::string_view page) {
    auto parsed = CloudflareTrace::parse(page);
    if (!parsed.ip) return std::nullopt;
    return NetworkSeen::Seen{std::move(*parsed.ip), std::move(parsed.country)};
}

void NetworkTrace::refresh(bool force) {
    const Date now = clock_.now();
    const auto& checked = networkSeen().checkedAt;
    if (!force && checked && now - *checked < kRefreshInterval) return;
    // A second refresh in the next ten minutes is skipped, even while this one runs.
    networkSeen.mutate([now](NetworkSeen& seen) { seen.checkedAt = now; });
    if (demo_) {
        networkSeen.set(NetworkSeen{kDemoThroughVPN, kDemoAroundVPN, now});
        return;
    }
    auto answers = std::make_shared<Answers>();
    answers->run = ++latestRun_;
    ++pending_;
    askThroughVPN(answers);
    askAroundVPN(answers);
}

void NetworkTrace::askThroughVPN(const std::shared_ptr<Answers>& answers) {
    HttpRequest request;
    request.url = endpoint_.url();
    request.deadlineSeconds = kTimeLimit;
    request.headers = {{"User-Agent", std::string(kUserAgent)}};
    // A redirect is an answer other than 200, not one to follow.
    request.followRedirects = false;
    request.bodyLimit = kBodyLimit;
    request.authorityFile = endpoint_.authorityFile;
    QPointer<NetworkTrace> self(this);
    http_.get(request, [this, self, answers](Outcome<HttpResponse> outcome) {
        if (!self) return;
        if (outcome.ok() && outcome.value().status == kOK) answers->vpn = seenIn(outcome.value().body);
        answered(answers);
    });
}

void NetworkTrace::askAroundVPN(const std::shared_ptr<Answers>& answers) {
    if (!around_) {
        answered(answers);
        return;
    }
    QPointer<NetworkTrace> self(this);
    around_->ask(endpoint_, [this, self, answers](std::optional<std::string> body) {
        if (!self) return;
        if (body) answers->around = seenIn(*body);
        answered(answers);
    });
}

void NetworkTrace::answered(const std::shared_ptr<Answers>& answers) {
    if (--answers->waiting > 0) return;
    --pending_;
    // A refresh forced while an older one ran has started a newer run: the older answers are
    // dropped, whichever comes last.
    if (answers->run != latestRun_) return;
    networkSeen.set(NetworkSeen{answers->vpn, answers->around, clock_.now()});
}

}  // namespace vorlane
