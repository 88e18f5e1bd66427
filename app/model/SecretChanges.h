#pragma once
// The proxies' passwords in the keyring: every change runs away from the main thread, after
// every change asked for earlier, and whether the keyring answers is known from every use of it.
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "app/model/Published.h"
#include "app/services/BackgroundWork.h"
#include "app/services/ProxyCredentialStore.h"
#include "app/services/SecretItems.h"

namespace vorlane {

class SecretChanges final : public QObject {
    Q_OBJECT
public:
    using Change = std::function<void(const ProxyCredentialStore&)>;

    // `writes` absent: each change runs at once, on the caller's thread.
    SecretChanges(SecretItems& items, BackgroundWork* writes);

    // The password store did not answer the last time it was used (or checked at start):
    // passwords are not kept. Cleared by the next use that succeeds.
    Published<SecretChanges, bool> keyringUnavailable{this, &SecretChanges::keyringUnavailableChanged};

    const ProxyCredentialStore& credentials() const { return credentials_; }
    // Runs `change` on the store; `then` hears back on this part's thread with the failure's
    // text, if any, unless the part is gone by then.
    void change(Change change, std::function<void(std::optional<std::string>)> then = {});

signals:
    void keyringUnavailableChanged();

private:
    ProxyCredentialStore credentials_;
    BackgroundWork* writes_;
};

}  // namespace vorlane
