#pragma once
// One password per proxy in the password store, bound to the proxy's host, port and login: a
// password saved for one server is not handed out after the proxy was edited to point
// elsewhere. The secret is the JSON {"host", "port", "username", "password"}.
#include <optional>
#include <string>

#include "app/services/SecretItems.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/RuleError.h"

namespace vorlane {

// A failure of the password store, with the store's status.
class KeyringError : public RuleError {
public:
    KeyringError(const std::string& message, int status) : RuleError(message), status_(status) {}
    int status() const { return status_; }
    // Whether the store itself failed (unreachable, locked, refusing), rather than one item not
    // decoding.
    bool storeFailed() const { return status_ != SecretItems::kDecodeFailed; }

private:
    int status_;
};

class ProxyCredentialStore {
public:
    // service = "com.vorlane.app.proxy-passwords"; the earlier product's service is read too.
    explicit ProxyCredentialStore(SecretItems& items);
    ProxyCredentialStore(SecretItems& items, std::string service, std::optional<std::string> legacyService);

    // Throw KeyringError (a RuleError) with the store's status in the interface language.
    std::optional<std::string> password(const ProxyProfile& proxy) const;
    // An empty password deletes the item.
    void save(const std::string& password, const ProxyProfile& proxy) const;
    void remove(const Uuid& proxyID) const;
    // Every password of the store, the earlier product's included, whichever proxy it was for.
    void removeAll() const;
    // Throws KeyringError unless the store answers (a lookup that finds nothing is an answer).
    void check() const;

    const std::string& service() const { return service_; }
    const std::optional<std::string>& legacyService() const { return legacyService_; }

private:
    std::optional<std::string> read(const ProxyProfile& proxy, const std::string& service) const;

    SecretItems& items_;
    std::string service_;
    std::optional<std::string> legacyService_;
};

}  // namespace vorlane
