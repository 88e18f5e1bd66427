#pragma once
// What a test reads back of a file: its whole text and its permission bits.
#include <string>

#include <sys/types.h>

namespace vorlane::testkit {

// The file's bytes; empty when it cannot be read.
std::string fileText(const std::string& path);
// The permission bits (07777) of the file itself (a link is not followed); 0 when it is missing.
mode_t modeOf(const std::string& path);

}  // namespace vorlane::testkit
