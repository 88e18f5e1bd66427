#include "platform/ThreadName.h"

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vorlane::platform {

void nameThisThread(const std::string& name) {
    // Longer names are refused whole: keep what fits.
    const std::string kept = name.substr(0, 15);
    pthread_setname_np(pthread_self(), kept.c_str());
}

std::vector<std::string> threadNamesOfThisProcess() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // A thread that ends while the folder is read leaves no name to read: it is not listed.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

}  // namespace vorlane::platform
