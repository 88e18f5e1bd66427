#pragma once
// What a test reads back of a file: its whole text and its permission bits; and whether this
// process has a file mapped.
#include <string>

#include <sys/types.h>

namespace vorlane::testkit {

// The file's bytes; empty when it cannot be read.
std::string fileText(const std::string& path);
// The permission bits (07777) of the file itself (a link is not followed); 0 when it is missing.
mode_t modeOf(const std::string& path);
// Whether this process has a file whose name holds `name` mapped (a library loaded).
bool mappedInThisProcess(const std::string& name);

}  // namespace vorlane::testkit
