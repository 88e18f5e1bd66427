// The keyring the app makes at its start: it opens the keyring module (and with it libsecret and
// GIO) only when the keyring is first used, which is on a worker thread.
#include <mutex>

#include "app/services/AppModules.h"
#include "app/services/LibsecretItems.h"

namespace vorlane {
namespace {

class ModuleKeyringItems final : public SecretItems {
public:
    ModuleKeyringItems(std::vector<std::string> paths, std::function<void(const std::string&)> onFailure)
        : paths_(std::move(paths)), onFailure_(std::move(onFailure)) {}

    Found find(std::string_view service, std::string_view account) override {
        if (SecretItems* items = opened()) return items->find(service, account);
        return {kNoModule, std::nullopt};
    }
    int update(std::string_view service, std::string_view account, std::string_view secret) override {
        SecretItems* items = opened();
        return items ? items->update(service, account, secret) : kNoModule;
    }
    int add(std::string_view service, std::string_view account, std::string_view secret,
            std::string_view label) override {
        SecretItems* items = opened();
        return items ? items->add(service, account, secret, label) : kNoModule;
    }
    int remove(std::string_view service, std::string_view account) override {
        SecretItems* items = opened();
        return items ? items->remove(service, account) : kNoModule;
    }
    int removeAll(std::string_view service) override {
        SecretItems* items = opened();
        return items ? items->removeAll(service) : kNoModule;
    }

private:
    // A failure of the store itself (never kSuccess or kItemNotFound).
    static constexpr int kNoModule = -1;

    SecretItems* opened() {
        std::call_once(once_, [this] {
            std::string problem;
            using Make = SecretItems* (*)();
            if (const auto make = reinterpret_cast<Make>(AppModules::entry(paths_, "vorlane_keyring_items", problem))) {
                loaded_.reset(make());
            } else if (onFailure_) {
                onFailure_("keyring unavailable: " + problem);
            }
        });
        return loaded_.get();
    }

    std::vector<std::string> paths_;
    std::function<void(const std::string&)> onFailure_;
    std::once_flag once_;
    std::unique_ptr<SecretItems> loaded_;
};

}  // namespace

std::unique_ptr<SecretItems> makeKeyringItems(std::vector<std::string> modulePaths,
                                              std::function<void(const std::string&)> onFailure) {
    return std::make_unique<ModuleKeyringItems>(std::move(modulePaths), std::move(onFailure));
}

}  // namespace vorlane
