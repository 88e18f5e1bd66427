#pragma once
// The name the system shows for a thread (in top, ps -L, /proc and profiles).
#include <string>
#include <vector>

namespace vorlane::platform {

// Names the calling thread; the system keeps the first 15 bytes.
void nameThisThread(const std::string& name);

// The names of the threads this process has now, one per thread (a thread on its way out is
// still listed until it has ended), in no particular order.
std::vector<std::string> threadNamesOfThisProcess();

}  // namespace vorlane::platform
