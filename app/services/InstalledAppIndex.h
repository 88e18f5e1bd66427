#pragma once
// The applications installed on this computer, as the application folders list them: the app's
// one index of them, read away from the GUI thread and read again when asked or when a folder
// changes. Asking never waits on the system: the answers are those of the last read.
#include <functional>
#include <memory>
#include <string_view>

namespace vorlane {

class ApplicationDirectory;

class InstalledAppIndex {
public:
    virtual ~InstalledAppIndex() = default;
    // The last read; null until the first is in.
    virtual std::shared_ptr<const ApplicationDirectory> directory() const = 0;
    // Whether an installed desktop entry is named exactly `name`, as of the last read. A name
    // that could be read as a path or holds control characters is never installed.
    virtual bool contains(std::string_view name) const = 0;
    // Asks for a new read; requests that come while one runs are answered by one read after it.
    virtual void refresh() = 0;
    // Whether a read is under way or asked for; inside onRead, whether another one follows.
    virtual bool reading() const = 0;
    // Called on the main thread each time a read is handed over, also one that found the same.
    std::function<void()> onRead;
};

}  // namespace vorlane
