// Two fingerprints of an engine state: the digest of the whole state, compared by the app and
// the extension, and the signature of one rule, compared inside the extension to close flows
// whose route changed.
#include <openssl/sha.h>

#include <algorithm>

#include "engine/model/EngineState.h"

namespace vorlane {
namespace {

constexpr char kSignatureSeparator = '\0';

std::string hexDigest(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back(kSignatureSeparator);
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string EngineState::digest() const {
    std::string canonical;
    try {
        canonical = json::canonical(json::encode(*this));
    } catch (const std::exception&) {
        canonical.clear();  // an unencodable state digests as the empty input
    }
    return hexDigest(canonical);
}

std::vector<std::string> EngineState::proxyIdentity(const std::optional<Uuid>& proxyID) const {
    const auto proxy = profile.proxy(proxyID);
    if (!proxy) return {"-"};
    const auto secret = secrets.find(proxy->id.text());
    const std::string password = secret == secrets.end() ? std::string() : secret->second;
    // Only a hash of the password enters the signature; it never leaves this process.
    const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(password));
    return {std::string(rawValue(proxy->kind)), proxy->host, std::to_string(proxy->port), proxy->username,
            std::to_string(hash)};
}

std::optional<std::string> EngineState::ruleSignature(const Uuid& id) const {
    std::vector<std::string> parts;
    auto addMode = [&](AppMode mode, const std::optional<Uuid>& proxyID) {
        parts.emplace_back(rawValue(mode));
        if (mode == AppMode::proxy) {
            auto identity = proxyIdentity(proxyID);
            parts.insert(parts.end(), identity.begin(), identity.end());
        }
    };

    const auto& sites = profile.sites;
    if (auto site = std::find_if(sites.begin(), sites.end(), [&](const SiteRule& r) { return r.id == id; });
        site != sites.end()) {
        parts = {"site", site->domain};
        addMode(site->mode, site->proxyID);
        return join(parts);
    }
    if (auto member = std::find_if(sites.begin(), sites.end(), [&](const SiteRule& r) { return r.groupID == id; });
        member != sites.end()) {
        // A group's domains are not part of it: adding or removing a member keeps its flows.
        parts = {"group", id.text()};
        addMode(member->mode, member->proxyID);
        return join(parts);
    }
    const auto& routes = profile.routes;
    if (auto route = std::find_if(routes.begin(), routes.end(), [&](const AppRoute& r) { return r.id == id; });
        route != routes.end()) {
        parts.emplace_back(rawValue(route->mode));
        parts.push_back(route->application.bundlePath);
        if (route->mode == AppMode::proxy) {
            auto identity = proxyIdentity(route->proxyID);
            parts.insert(parts.end(), identity.begin(), identity.end());
        }
        auto own = route->sites;
        sortByDomain(own);
        for (const auto& site : own) {
            parts.push_back(site.domain);
            addMode(site.mode, site.proxyID);
        }
        return join(parts);
    }
    return std::nullopt;
}

}  // namespace vorlane
