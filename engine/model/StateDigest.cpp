// Two fingerprints of an engine state: the digest of the whole state (keyed, as the extension
// reports it), and the signature of one rule, compared inside the extension to close flows
// whose route changed.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>

#include "engine/model/EngineState.h"
#include "engine/support/CanonicalJson.h"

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

// One site rule's canonical JSON, json::canonical(json::encode(rule)) written straight from the
// record (the codec, JsonCodec<SiteRule> in RoutingProfile.cpp, writes the same fields): a
// profile holds thousands of them, and a document for each costs more than all the rest.
void appendCanonical(std::string& out, const SiteRule& rule) {
    out += R"({"domain":)";
    json::appendCanonicalString(out, rule.domain);
    if (rule.groupID) {
        out += R"(,"groupID":)";
        json::appendCanonicalString(out, rule.groupID->text());
    }
    out += R"(,"id":)";
    json::appendCanonicalString(out, rule.id.text());
    out += R"(,"mode":)";
    json::appendCanonicalString(out, rawValue(rule.mode));
    if (rule.proxyID) {
        out += R"(,"proxyID":)";
        json::appendCanonicalString(out, rule.proxyID->text());
    }
    out.push_back('}');
}

// The state's canonical JSON: json::canonical(json::encode(state)), with the profile's site
// rules written by the function above. Every state encodes (the encoders check nothing and the
// canonical text takes any string's bytes as they are); only running out of memory throws, and
// that goes to the caller rather than digesting as some other state.
std::string canonicalText(const EngineState& state) {
    const auto& sites = state.profile.sites;
    const Json profile = json::encode(RoutingProfile{state.profile.proxies, state.profile.routes, {}, state.profile.groups});
    const Json others = json::encode(EngineState{{}, state.secrets});
    std::string out;
    out.reserve(96 * sites.size() + 1024);
    out.push_back('{');
    bool firstOfState = true;
    // Keys in the documents' own (canonical) order.
    for (const auto& [key, member] : others.items()) {
        if (!firstOfState) out.push_back(',');
        firstOfState = false;
        json::appendCanonicalString(out, key);
        out.push_back(':');
        if (key != "profile") {
            out += json::canonical(member);
            continue;
        }
        out.push_back('{');
        bool firstOfProfile = true;
        for (const auto& [profileKey, field] : profile.items()) {
            if (!firstOfProfile) out.push_back(',');
            firstOfProfile = false;
            json::appendCanonicalString(out, profileKey);
            out.push_back(':');
            if (profileKey != "sites") {
                out += json::canonical(field);
                continue;
            }
            out.push_back('[');
            for (std::size_t i = 0; i < sites.size(); ++i) {
                if (i > 0) out.push_back(',');
                appendCanonical(out, sites[i]);
            }
            out.push_back(']');
        }
        out.push_back('}');
    }
    out.push_back('}');
    return out;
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

std::string EngineState::canonicalJson() const { return canonicalText(*this); }

std::string EngineState::digest() const { return hexDigest(canonicalText(*this)); }

std::string EngineState::digest(std::string_view key) const { return hexKeyedDigest(key, canonicalText(*this)); }

std::string EngineState::keyedDigest(std::string_view canonical, std::string_view key) {
    return hexKeyedDigest(key, canonical);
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
    // addMode's parts, each after a separator, onto `out`: site and group signatures are made
    // thousands at a time, so they are written in place rather than joined.
    void appendMode(std::string& out, AppMode mode, const std::optional<Uuid>& proxyID) const {
        out.push_back(kSignatureSeparator);
        out += rawValue(mode);
        if (mode != AppMode::proxy) return;
        for (const auto& part : state.proxyIdentity(proxyID)) {
            out.push_back(kSignatureSeparator);
            out += part;
        }
    }
    std::string site(const SiteRule& rule) const {
        std::string out;
        out.reserve(16 + rule.domain.size());
        out += "site";
        out.push_back(kSignatureSeparator);
        out += rule.domain;
        appendMode(out, rule.mode, rule.proxyID);
        return out;
    }
    // A group's domains are not part of it: adding or removing a member keeps its flows. Its
    // first member carries the group's mode.
    std::string group(const Uuid& id, const SiteRule& firstMember) const {
        std::string out = "group";
        out.push_back(kSignatureSeparator);
        out += id.text();
        appendMode(out, firstMember.mode, firstMember.proxyID);
        return out;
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
    sites.reserve(profile.sites.size());
    std::unordered_map<Uuid, std::string> groups;
    signatures.reserve(profile.sites.size() + profile.routes.size());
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
