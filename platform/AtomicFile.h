#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vorlane::platform {

// Whether a replaced file must be on disk when the write returns. `unsynced` still replaces
// atomically for every reader, and survives the writer's crash, but leaves the flush to the
// kernel: for files rewritten every second, whose loss in a power cut costs nothing.
enum class Durability { synced, unsynced };

// Replaces the file at `path` with `contents` so that readers see either the old file or the
// whole new one: a temporary file in the same folder, created with `mode` from the start,
// written, flushed to disk (when synced), then renamed over the target. Throws
// std::system_error; on failure the previous file (or none) stays in place and no temporary
// file is left behind.
void writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode = 0600,
                         Durability durability = Durability::synced);

// Takes the contents piece by piece, each written before the next is made.
using ContentsSink = std::function<void(std::string_view piece)>;

// The same, for contents too large to hold whole: `produce` is called once, with a sink that
// writes each piece it is given to the temporary file. An exception from `produce` abandons the
// write (the previous file stays, the temporary one is removed) and is passed on.
void writeFileAtomically(const std::string& path, const std::function<void(const ContentsSink&)>& produce,
                         mode_t mode = 0600, Durability durability = Durability::synced);

// The whole file, or throws std::system_error.
std::string readFile(const std::string& path);

// The same for a file that must be a regular file of its own, as a program's private files
// are: a link at `path` is not followed (ELOOP) and anything but a regular file (a FIFO, a
// device, a folder) is refused at once (EINVAL), so that neither can redirect the reader or
// keep it waiting.
std::string readRegularFile(const std::string& path);

}  // namespace vorlane::platform
