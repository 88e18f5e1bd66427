#include "app/services/ProxyCredentialStore.h"

#include "app/services/Texts.h"
#include "engine/model/Brand.h"
#include "engine/model/RuleError.h"

namespace vorlane {
namespace {

[[noreturn]] void fail(int status) {
    throw KeyringError(localized("The keyring is unavailable (%lld). Password not saved", {status}), status);
}

struct Credential {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
};

std::optional<Credential> decodeCredential(const std::string& text) {
    try {
        const Json value = json::parse(text);
        json::requireObject(value, "a credential");
        return Credential{json::required<std::string>(value, "host"), json::required<std::uint16_t>(value, "port"),
                          json::required<std::string>(value, "username"),
                          json::required<std::string>(value, "password")};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::string encodeCredential(const ProxyProfile& proxy, const std::string& password) {
    return json::dump(Json{{"host", proxy.host}, {"port", proxy.port}, {"username", proxy.username},
                           {"password", password}});
}

}  // namespace

ProxyCredentialStore::ProxyCredentialStore(SecretItems& items)
    : ProxyCredentialStore(items, std::string(Brand::appID) + ".proxy-passwords",
                           std::string(Brand::legacyAppID) + ".proxy-passwords") {}

ProxyCredentialStore::ProxyCredentialStore(SecretItems& items, std::string service,
                                           std::optional<std::string> legacyService)
    : items_(items), service_(std::move(service)), legacyService_(std::move(legacyService)) {}

std::optional<std::string> ProxyCredentialStore::read(const ProxyProfile& proxy, const std::string& service) const {
    const auto found = items_.find(service, proxy.id.text());
    if (found.status == SecretItems::kItemNotFound) return std::nullopt;
    if (found.status != SecretItems::kSuccess || !found.secret) fail(found.status);
    const auto credential = decodeCredential(*found.secret);
    if (!credential) fail(SecretItems::kDecodeFailed);
    if (credential->host == proxy.host && credential->port == proxy.port && credential->username == proxy.username) {
        return credential->password;
    }
    return std::nullopt;
}

std::optional<std::string> ProxyCredentialStore::password(const ProxyProfile& proxy) const {
    if (auto current = read(proxy, service_)) return current;
    if (!legacyService_) return std::nullopt;
    std::optional<std::string> earlier;
    try {
        earlier = read(proxy, *legacyService_);
    } catch (const RuleError&) {
        return std::nullopt;
    }
    if (!earlier) return std::nullopt;
    try {
        save(*earlier, proxy);
    } catch (const RuleError&) {
    }
    return earlier;
}

void ProxyCredentialStore::save(const std::string& password, const ProxyProfile& proxy) const {
    if (password.empty()) {
        remove(proxy.id);
        return;
    }
    const std::string value = encodeCredential(proxy, password);
    const int updated = items_.update(service_, proxy.id.text(), value);
    if (updated == SecretItems::kSuccess) return;
    if (updated != SecretItems::kItemNotFound) fail(updated);
    const int added = items_.add(service_, proxy.id.text(), value, "Vorlane - proxy password");
    if (added != SecretItems::kSuccess) fail(added);
}

void ProxyCredentialStore::remove(const Uuid& proxyID) const {
    const int status = items_.remove(service_, proxyID.text());
    if (status != SecretItems::kSuccess && status != SecretItems::kItemNotFound) fail(status);
}

void ProxyCredentialStore::check() const {
    const auto found = items_.find(service_, "store-check");
    if (found.status != SecretItems::kSuccess && found.status != SecretItems::kItemNotFound) fail(found.status);
}

void ProxyCredentialStore::removeAll() const {
    for (const auto* service : {&service_, legacyService_ ? &*legacyService_ : nullptr}) {
        if (!service) continue;
        const int status = items_.removeAll(*service);
        if (status != SecretItems::kSuccess && status != SecretItems::kItemNotFound) fail(status);
    }
}

}  // namespace vorlane
