#pragma once
// The settings as one JSON object in a file of the app's config folder, rewritten atomically
// with mode 0600 after every change. A file that cannot be read is moved aside and the
// settings start empty.
#include <functional>
#include <string>

#include "app/services/SettingsStore.h"
#include "platform/Clock.h"

namespace vorlane {

class JsonSettingsFile final : public SettingsStore {
public:
    // `onFailure` hears of a file moved aside or a write that failed (the text names the file).
    JsonSettingsFile(std::string path, const platform::Clock& clock,
                     std::function<void(const std::string&)> onFailure = {});

    std::optional<Json> value(std::string_view key) const override;
    void setValue(std::string_view key, Json value) override;
    void remove(std::string_view key) override;

    const std::string& path() const { return path_; }

private:
    void write();

    std::string path_;
    std::function<void(const std::string&)> onFailure_;
    Json values_ = Json::object();
};

}  // namespace vorlane
