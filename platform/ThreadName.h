#pragma once
// The name the system shows for a thread (in top, ps -L, /proc and profiles).
#include <string>

namespace vorlane::platform {

// Names the calling thread; the system keeps the first 15 bytes.
void nameThisThread(const std::string& name);

}  // namespace vorlane::platform
