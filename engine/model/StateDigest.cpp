// Two fingerprints of an engine state: the digest of the whole state (keyed, as the extension
// reports it), and the signature of one rule, compared inside the extension to close flows
// whose route changed.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>

#include "engine/model/EngineState.h"

namespace vorlane {
namespace {

constexpr char kSignatureSeparator = '\0';

std::string hexText(const unsigned char (&digest)[SHA256_DIGEST_LENGTH]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string hexDigest(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hexText(digest);
}

std::string hexKeyedDigest(std::string_view key, std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = sizeof digest;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
              bytes.size(), digest, &length))
        std::abort();  // only when the library cannot run SHA-256 at all
    return hexText(digest);
}

// The state's canonical JSON. Every state encodes (the encoders check nothing and the canonical
// text takes any string's bytes as they are); only running out of memory throws, and that goes
// to the caller rather than digesting as some other state.
std::string canonicalText(const EngineState& state) { return json::canonical(json::encode(state)); }

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back(kSignatureSeparator);
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string EngineState::digest() const { return hexDigest(canonicalText(*this)); }

std::string EngineState::digest(std::string_view key) const { return hexKeyedDigest(key, canonicalText(*this)); }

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

namespace {

// The signature texts of the three kinds of rule.
struct Signatures {
    const EngineState& state;

    void addMode(std::vector<std::string>& parts, AppMode mode, const std::optional<Uuid>& proxyID) const {
        parts.emplace_back(rawValue(mode));
        if (mode == AppMode::proxy) {
            auto identity = state.proxyIdentity(proxyID);
            parts.insert(parts.end(), identity.begin(), identity.end());
        }
    }
    std::string site(const SiteRule& rule) const {
        std::vector<std::string> parts{"site", rule.domain};
        addMode(parts, rule.mode, rule.proxyID);
        return join(parts);
    }
    // A group's domains are not part of it: adding or removing a member keeps its flows. Its
    // first member carries the group's mode.
    std::string group(const Uuid& id, const SiteRule& firstMember) const {
        std::vector<std::string> parts{"group", id.text()};
        addMode(parts, firstMember.mode, firstMember.proxyID);
        return join(parts);
    }
    std::string route(const AppRoute& rule) const {
        std::vector<std::string> parts;
        parts.emplace_back(rawValue(rule.mode));
        parts.push_back(rule.application.bundlePath);
        if (rule.mode == AppMode::proxy) {
            auto identity = state.proxyIdentity(rule.proxyID);
            parts.insert(parts.end(), identity.begin(), identity.end());
        }
        auto own = rule.sites;
        sortByDomain(own);
        for (const auto& site : own) {
            parts.push_back(site.domain);
            addMode(parts, site.mode, site.proxyID);
        }
        return join(parts);
    }
};

}  // namespace

std::optional<std::string> EngineState::ruleSignature(const Uuid& id) const {
    const Signatures make{*this};
    const auto& sites = profile.sites;
    if (auto site = std::find_if(sites.begin(), sites.end(), [&](const SiteRule& r) { return r.id == id; });
        site != sites.end())
        return make.site(*site);
    if (auto member = std::find_if(sites.begin(), sites.end(), [&](const SiteRule& r) { return r.groupID == id; });
        member != sites.end())
        return make.group(id, *member);
    const auto& routes = profile.routes;
    if (auto route = std::find_if(routes.begin(), routes.end(), [&](const AppRoute& r) { return r.id == id; });
        route != routes.end())
        return make.route(*route);
    return std::nullopt;
}

std::unordered_map<Uuid, std::string> EngineState::ruleSignatures() const {
    const Signatures make{*this};
    std::unordered_map<Uuid, std::string> signatures;
    // The first rule that names an identifier decides, in ruleSignature's order: a site, then
    // a group (by its first member), then an app rule.
    std::unordered_map<Uuid, std::string> sites;
    std::unordered_map<Uuid, std::string> groups;
    for (const auto& site : profile.sites) {
        sites.try_emplace(site.id, make.site(site));
        if (site.groupID && !groups.contains(*site.groupID)) groups.emplace(*site.groupID, make.group(*site.groupID, site));
    }
    for (const auto& route : profile.routes)
        if (!sites.contains(route.id) && !groups.contains(route.id)) signatures.try_emplace(route.id, make.route(route));
    for (auto& [id, text] : groups)
        if (!sites.contains(id)) signatures.insert_or_assign(id, std::move(text));
    for (auto& [id, text] : sites) signatures.insert_or_assign(id, std::move(text));
    return signatures;
}

}  // namespace vorlane
