#include "app/services/JsonSettingsFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/services/AppFiles.h"
#include "platform/AtomicFile.h"

namespace vorlane {

JsonSettingsFile::JsonSettingsFile(std::string path, const platform::Clock& clock,
                                   std::function<void(const std::string&)> onFailure)
    : path_(std::move(path)), onFailure_(std::move(onFailure)) {
    std::string text;
    try {
        text = platform::readFile(path_);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory && onFailure_) {
            onFailure_("cannot read " + path_ + ": " + error.what());
        }
        return;
    }
    try {
        auto parsed = json::parse(text);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    } catch (const json::DecodeError&) {
    }
    const auto aside = moveUnreadableAside(path_, clock.now());
    if (onFailure_) onFailure_("unreadable settings " + path_ + " kept as " + aside.value_or("(could not be moved)"));
}

std::optional<Json> JsonSettingsFile::value(std::string_view key) const {
    const auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JsonSettingsFile::setValue(std::string_view key, Json value) {
    values_[std::string(key)] = std::move(value);
    write();
}

void JsonSettingsFile::remove(std::string_view key) {
    if (values_.erase(std::string(key)) > 0) write();
}

void JsonSettingsFile::write() {
    try {
        const auto folder = std::filesystem::path(path_).parent_path();
        if (!folder.empty()) {
            makePrivateFolders(folder.string());
        }
        platform::writeFileAtomically(path_, json::dump(values_) + "\n", 0600);
    } catch (const std::exception& error) {
        if (onFailure_) onFailure_("cannot write " + path_ + ": " + error.what());
    }
}

}  // namespace vorlane
