#pragma once
// The app's settings ("user defaults"): JSON values under text keys. A stored [] differs from
// an absent key; what a value of the wrong kind means is decided by its reader.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Json.h"

namespace vorlane {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<Json> value(std::string_view key) const = 0;
    // Writes report no failure; the store logs what it cannot write.
    virtual void setValue(std::string_view key, Json value) = 0;
    virtual void remove(std::string_view key) = 0;

    bool contains(std::string_view key) const { return value(key).has_value(); }
};

// Settings held in memory only (demo-free tests, and a store that cannot be placed anywhere).
class MemorySettings final : public SettingsStore {
public:
    std::optional<Json> value(std::string_view key) const override {
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void setValue(std::string_view key, Json value) override { values_.insert_or_assign(std::string(key), std::move(value)); }
    void remove(std::string_view key) override {
        const auto it = values_.find(key);
        if (it != values_.end()) values_.erase(it);
    }
    const std::map<std::string, Json, std::less<>>& values() const { return values_; }

private:
    std::map<std::string, Json, std::less<>> values_;
};

}  // namespace vorlane
