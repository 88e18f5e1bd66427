#include "app/services/JsonSettingsFile.h"

#include <system_error>

#include "app/services/AppFiles.h"
#include "platform/AtomicFile.h"

namespace vorlane {

JsonSettingsFile::JsonSettingsFile(std::string path, const platform::Clock& clock, Scheduler& scheduler,
                                   FileWrites& writes, std::function<void(const std::string&)> onFailure)
    : path_(std::move(path)), scheduler_(scheduler), writes_(writes), onFailure_(std::move(onFailure)) {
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

JsonSettingsFile::~JsonSettingsFile() {
    if (pending_) {
        scheduler_.cancel(*pending_);
        write();
    }
}

void JsonSettingsFile::setValue(std::string_view key, Json value) {
    values_[std::string(key)] = std::move(value);
    changed();
}

void JsonSettingsFile::remove(std::string_view key) {
    if (values_.erase(std::string(key)) > 0) changed();
}

void JsonSettingsFile::flush() {
    if (pending_) {
        scheduler_.cancel(*pending_);
        pending_.reset();
        write();
    }
    writes_.flush();
}

void JsonSettingsFile::changed() {
    if (pending_) return;
    pending_ = scheduler_.post([this] {
        pending_.reset();
        write();
    });
}

void JsonSettingsFile::write() {
    pending_.reset();
    FileWrite file{path_, FileWrite::text(json::dump(values_) + "\n"), 0600, true, {}};
    // Told on the main thread; it may come after the settings are gone.
    file.done = [path = path_, onFailure = onFailure_](std::optional<std::string> error) {
        if (error && onFailure) onFailure("cannot write " + path + ": " + *error);
    };
    writes_.write(std::move(file));
}

}  // namespace vorlane
