// The served users' folders in the engine's folder, and the adoption of the earlier layout.
#include "extension/UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vorlane::UserFolders {
namespace {

bool exists(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// A folder's name as a user id: decimal digits only, within the id type.
std::optional<uid_t> userOf(const std::string& name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc() || end != name.data() + name.size() || value >= static_cast<uid_t>(-1)) return std::nullopt;
    return static_cast<uid_t>(value);
}

}  // namespace

std::string nameOf(uid_t user) { return std::string(kUsersFolder) + "/" + std::to_string(user); }

std::string folderOf(const std::string& stateFolder, uid_t user) { return stateFolder + "/" + nameOf(user); }

std::vector<uid_t> listed(const std::string& stateFolder) {
    std::vector<uid_t> users;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(stateFolder) / std::string(kUsersFolder);
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        // A link is no user's folder: what it leads to was never checked.
        std::error_code kind;
        if (!entry->is_directory(kind) || entry->is_symlink(kind)) continue;
        if (const auto user = userOf(entry->path().filename().string())) users.push_back(*user);
    }
    std::sort(users.begin(), users.end());
    return users;
}

std::optional<uid_t> earlierOwner(const ExtensionConfig& configuration) {
    std::vector<uid_t> others;
    for (const uid_t user : configuration.allowedUids)
        if (user != 0) others.push_back(user);
    if (others.empty()) return 0;
    if (others.size() == 1) return others.front();
    return std::nullopt;
}

Adoption adoptEarlierState(const StateStore& engine, const std::optional<uid_t>& owner) {
    Adoption adoption;
    const std::string_view states[] = {StateStore::kStateFile, StateStore::kPreviousFile};
    const std::string_view all[] = {StateStore::kStateFile, StateStore::kPreviousFile, StateStore::kReportsFile};
    const auto earlier = [&engine](std::string_view name) { return engine.folder() + "/" + std::string(name); };
    if (std::none_of(std::begin(all), std::end(all), [&](std::string_view name) { return exists(earlier(name)); }))
        return adoption;

    if (!owner) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (const auto name : all) {
            const std::string from = earlier(name);
            const std::string aside = from + ".unassigned-" + std::to_string(seconds);
            if (exists(from) && ::rename(from.c_str(), aside.c_str()) == 0) adoption.keptAside.emplace_back(name);
        }
        return adoption;
    }

    const StateStore user(folderOf(engine.folder(), *owner));
    try {
        user.prepareFolder();
    } catch (const std::exception& error) {
        adoption.failure = error.what();
        return adoption;
    }
    // A state of the user's own is newer than the earlier layout's, and so is the one before it.
    const bool ownState = exists(user.stateFile()) || exists(user.previousFile());
    for (const auto name : all) {
        const std::string from = earlier(name);
        if (!exists(from)) continue;
        const std::string to = user.folder() + "/" + std::string(name);
        const bool isState = std::find(std::begin(states), std::end(states), name) != std::end(states);
        if ((isState && ownState) || (!isState && exists(to))) {
            // Passwords of an outdated state are not kept.
            if (::unlink(from.c_str()) == 0) adoption.dropped.emplace_back(name);
        } else if (::rename(from.c_str(), to.c_str()) == 0) {
            adoption.moved.emplace_back(name);
        } else {
            adoption.failure = "move " + from + ": " + std::error_code(errno, std::system_category()).message();
        }
    }
    return adoption;
}

}  // namespace vorlane::UserFolders
