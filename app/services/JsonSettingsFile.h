#pragma once
// The settings as one JSON object in a file of the app's config folder, written atomically with
// mode 0600. Changes are gathered: every change made in one turn of the main loop ends in one
// write of a snapshot of the values, handed to the app's file writer, so the GUI thread never
// waits on the disk. A file that cannot be read is moved aside and the settings start empty.
#include <functional>
#include <optional>
#include <string>

#include "app/services/FileWrites.h"
#include "app/services/Scheduler.h"
#include "app/services/SettingsStore.h"
#include "platform/Clock.h"

namespace vorlane {

class JsonSettingsFile final : public SettingsStore {
public:
    // `onFailure` hears of a file moved aside or a write that failed (the text names the file),
    // on the main thread.
    JsonSettingsFile(std::string path, const platform::Clock& clock, Scheduler& scheduler, FileWrites& writes,
                     std::function<void(const std::string&)> onFailure = {});
    // Hands a write still waiting for its turn to the writer (which outlives the settings).
    ~JsonSettingsFile() override;
    JsonSettingsFile(const JsonSettingsFile&) = delete;
    JsonSettingsFile& operator=(const JsonSettingsFile&) = delete;

    std::optional<Json> value(std::string_view key) const override;
    void setValue(std::string_view key, Json value) override;
    void remove(std::string_view key) override;

    // Writes what has changed now and waits until the writer has it on disk: for the app's end.
    void flush();

    const std::string& path() const { return path_; }

private:
    // A write at the next turn of the loop, unless one is waiting already.
    void changed();
    // The values as they are now, handed to the writer.
    void write();

    std::string path_;
    Scheduler& scheduler_;
    FileWrites& writes_;
    std::function<void(const std::string&)> onFailure_;
    Json values_ = Json::object();
    std::optional<Scheduler::TimerID> pending_;
};

}  // namespace vorlane
