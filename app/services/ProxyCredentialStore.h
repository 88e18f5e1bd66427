#pragma once
// One password per proxy in the password store, bound to the proxy's host, port and login: a
// password saved for one server is not handed out after the proxy was edited to point
// elsewhere. The secret is the JSON {"host", "port", "username", "password"}.
#include <optional>
#include <string>

#include "app/services/SecretItems.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class ProxyCredentialStore {
public:
    // service = "com.vorlane.app.proxy-passwords"; the earlier product's service is read too.
    explicit ProxyCredentialStore(SecretItems& items);
    ProxyCredentialStore(SecretItems& items, std::string service, std::optional<std::string> legacyService);

    // Throw RuleError with the store's status in the interface language.
    std::optional<std::string> password(const ProxyProfile& proxy) const;
    // An empty password deletes the item.
    void save(const std::string& password, const ProxyProfile& proxy) const;
    void remove(const Uuid& proxyID) const;
    // Every password of the store, the earlier product's included, whichever proxy it was for.
    void removeAll() const;

    const std::string& service() const { return service_; }
    const std::optional<std::string>& legacyService() const { return legacyService_; }

private:
    std::optional<std::string> read(const ProxyProfile& proxy, const std::string& service) const;

    SecretItems& items_;
    std::string service_;
    std::optional<std::string> legacyService_;
};

}  // namespace vorlane
