#include "app/services/AppModules.h"

#include <dlfcn.h>
#include <unistd.h>

#include "engine/support/InstallPaths.h"

namespace vorlane::AppModules {

std::vector<std::string> candidates(const std::string& programFolder, const std::string& file) {
    std::vector<std::string> paths;
    if (!programFolder.empty()) paths.push_back(programFolder + "/" + file);
    paths.push_back(std::string(InstallPaths::kAppModulesFolder) + "/" + file);
    return paths;
}

void* entry(const std::vector<std::string>& paths, const char* symbol, std::string& problem) {
    problem = "no module among " + std::to_string(paths.size()) + " places";
    for (const std::string& path : paths) {
        if (::access(path.c_str(), R_OK) != 0) continue;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = ::dlerror();
            problem = path + ": " + (error ? error : "cannot be opened");
            continue;
        }
        if (void* found = ::dlsym(module, symbol)) return found;
        problem = path + ": no entry " + symbol;
    }
    return nullptr;
}

}  // namespace vorlane::AppModules
