#pragma once
#include "app/services/SecretItems.h"

namespace vorlane {

// Items of the Secret Service (the desktop's keyring) through libsecret, under the schema
// "com.vorlane.app.proxy-password" with the attributes "service" and "account". A failure's
// status is the error's code made negative (never 0 or kItemNotFound), or -1.
class LibsecretItems final : public SecretItems {
public:
    Found find(std::string_view service, std::string_view account) override;
    int update(std::string_view service, std::string_view account, std::string_view secret) override;
    int add(std::string_view service, std::string_view account, std::string_view secret,
            std::string_view label) override;
    int remove(std::string_view service, std::string_view account) override;
    int removeAll(std::string_view service) override;
};

}  // namespace vorlane
