#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/SecretItems.h"

namespace vorlane {

// Items of the Secret Service (the desktop's keyring) through libsecret, under the schema
// "com.vorlane.app.proxy-password" with the attributes "service" and "account". A failure's
// status is the error's code made negative (never 0 or kItemNotFound), or -1.
// They live in the keyring module (services/keyring/), which the app opens at its first use of
// the keyring: see makeKeyringItems.
class LibsecretItems final : public SecretItems {
public:
    Found find(std::string_view service, std::string_view account) override;
    int update(std::string_view service, std::string_view account, std::string_view secret) override;
    int add(std::string_view service, std::string_view account, std::string_view secret,
            std::string_view label) override;
    int remove(std::string_view service, std::string_view account) override;
    int removeAll(std::string_view service) override;
};

// The app's keyring: LibsecretItems from the first of `modulePaths` that opens, opened at the
// first call (on whichever thread makes it; the others wait for it). Without the module every
// call fails with -1 and `onFailure` hears why, once.
std::unique_ptr<SecretItems> makeKeyringItems(std::vector<std::string> modulePaths,
                                              std::function<void(const std::string&)> onFailure = {});

// The keyring module's file name.
inline constexpr const char* kKeyringModuleFile = "vorlane-keyring.so";

}  // namespace vorlane
