#pragma once
// Files the app writes without its GUI thread waiting on the disk. A write names the file, how
// its contents are made and the file's mode; the file is replaced atomically (readers see the
// old file or the whole new one), its folder made private first when missing. The outcome comes
// back on the thread that owns the writer, through its event loop.
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/AtomicFile.h"

namespace vorlane {

struct FileWrite {
    using Produce = std::function<void(const platform::ContentsSink&)>;
    using Done = std::function<void(std::optional<std::string> error)>;

    std::string path;
    // Called once, off the GUI thread: it must only read what it owns (a snapshot).
    Produce produce;
    mode_t mode = 0600;
    // Makes the file's missing folders, each of mode 0700, before writing.
    bool makeFolders = true;
    // The error text, or nothing on success. Not called for a write replaced by a newer one.
    Done done;

    // The whole contents at once.
    static Produce text(std::string contents);
};

class FileWrites {
public:
    virtual ~FileWrites() = default;
    // Queues the write. A write to the same path that has not begun yet is dropped in its
    // favour (its `done` is never called): a burst of changes costs one write.
    virtual void write(FileWrite write) = 0;
    // Waits until every write queued so far has ended (their `done` still come through the
    // event loop). For the end of the program, never on a path the user waits on.
    virtual void flush() = 0;
};

// Writes at once on the caller's thread and reports at once: for tests, and for tools without
// an event loop.
class ImmediateFileWrites final : public FileWrites {
public:
    void write(FileWrite write) override;
    void flush() override {}
    int written = 0;  // writes carried out
};

// Runs `write` now; the error text, or nothing.
std::optional<std::string> performFileWrite(const FileWrite& write);

}  // namespace vorlane
