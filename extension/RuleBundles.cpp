#include "extension/RuleBundles.h"

#include <unordered_set>

namespace vorlane::RuleBundles {

std::vector<std::string> pathsOf(const EngineState& state) {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const auto& route : state.profile.routes)
        if (seen.insert(route.application.bundlePath).second) paths.push_back(route.application.bundlePath);
    return paths;
}

Resolved resolved(const std::vector<std::string>& paths, const std::vector<platform::BundleFile>& answers,
                  const Resolved& before) {
    Resolved result;
    for (std::size_t i = 0; i < paths.size() && i < answers.size(); ++i) {
        const auto& answer = answers[i];
        if (answer.error == platform::BundleFiles::kNotYetFound) {
            const auto known = before.find(paths[i]);
            result.emplace(paths[i], known != before.end() ? known->second : paths[i]);
        } else {
            result.emplace(paths[i], answer.path);
        }
    }
    return result;
}

Resolved resolve(uid_t user, const EngineState& state, std::chrono::milliseconds wait) {
    const auto paths = pathsOf(state);
    if (paths.empty()) return {};
    return resolved(paths, platform::BundleFiles::system().look(static_cast<std::uint32_t>(user), paths, wait));
}

}  // namespace vorlane::RuleBundles
