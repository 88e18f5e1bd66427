#pragma once
// The password store under the credential store: one secret per (service, account). Statuses
// follow one vocabulary for every implementation: 0 success, kItemNotFound, any other value a
// failure of the store itself.
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <utility>

namespace vorlane {

class SecretItems {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kItemNotFound = -25300;
    static constexpr int kDecodeFailed = -26275;

    struct Found {
        int status = kSuccess;
        std::optional<std::string> secret;  // with kSuccess
    };

    virtual ~SecretItems() = default;
    virtual Found find(std::string_view service, std::string_view account) = 0;
    // Replaces the secret of an existing item; kItemNotFound when there is none.
    virtual int update(std::string_view service, std::string_view account, std::string_view secret) = 0;
    virtual int add(std::string_view service, std::string_view account, std::string_view secret,
                    std::string_view label) = 0;
    // kSuccess or kItemNotFound when nothing was there.
    virtual int remove(std::string_view service, std::string_view account) = 0;
    // Every item of the service, whatever its account; kSuccess or kItemNotFound as above.
    virtual int removeAll(std::string_view service) = 0;
};

// Items in memory: the store of model tests; `failWith` makes every call fail.
class MemorySecretItems final : public SecretItems {
public:
    Found find(std::string_view service, std::string_view account) override {
        if (failWith) return {*failWith, std::nullopt};
        const auto it = items.find({std::string(service), std::string(account)});
        if (it == items.end()) return {kItemNotFound, std::nullopt};
        return {kSuccess, it->second};
    }
    int update(std::string_view service, std::string_view account, std::string_view secret) override {
        if (failWith) return *failWith;
        const auto it = items.find({std::string(service), std::string(account)});
        if (it == items.end()) return kItemNotFound;
        it->second = std::string(secret);
        return kSuccess;
    }
    int add(std::string_view service, std::string_view account, std::string_view secret, std::string_view) override {
        if (failWith) return *failWith;
        items.insert_or_assign({std::string(service), std::string(account)}, std::string(secret));
        return kSuccess;
    }
    int remove(std::string_view service, std::string_view account) override {
        if (failWith) return *failWith;
        return items.erase({std::string(service), std::string(account)}) ? kSuccess : kItemNotFound;
    }
    int removeAll(std::string_view service) override {
        if (failWith) return *failWith;
        const auto erased = std::erase_if(items, [service](const auto& item) { return item.first.first == service; });
        return erased > 0 ? kSuccess : kItemNotFound;
    }

    std::map<std::pair<std::string, std::string>, std::string> items;
    std::optional<int> failWith;
};

}  // namespace vorlane
