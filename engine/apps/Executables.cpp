#include "engine/apps/Executables.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/apps/WrapperScript.h"
#include "engine/model/ApplicationRule.h"
#include "platform/CommandForms.h"

namespace vorlane::Executables {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t kMaximumDesktopEntrySize = 1024 * 1024;
constexpr int kMaximumWrapperHops = 8;
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isEnvironmentAssignment(const std::string& argument) {
    const auto equals = argument.find('=');
    return equals != std::string::npos && equals > 0 && argument.front() != '-';
}

}  // namespace

bool isExecutableFile(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    constexpr auto kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && fs::is_regular_file(status) && (status.permissions() & kAnyExecute) != fs::perms::none;
}

fs::path realExecutable(const fs::path& path) {
    fs::path current = canonicalPath(path.string());
    for (int hop = 0; hop < kMaximumWrapperHops; ++hop) {
        const auto target = wrapperTarget(current.string());
        if (!target) break;
        const fs::path next = canonicalPath(*target);
        if (next == current) break;
        current = next;
    }
    return current;
}

std::optional<fs::path> findProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/') return std::nullopt;
        return program;
    }
    const char* environmentPath = std::getenv("PATH");
    std::stringstream folders(environmentPath && *environmentPath ? environmentPath : std::string(kDefaultSearchPath));
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder.front() != '/') continue;
        if (const fs::path candidate = fs::path(folder) / program; isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::size_t> programIndex(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    std::size_t at = 0;
    if (fs::path(arguments[0]).filename() == "env") {
        ++at;
        while (at < arguments.size()) {
            const std::string& argument = arguments[at];
            if (argument == "-u" || argument == "--unset") at += 2;
            else if (argument == "-i" || argument == "-" || isEnvironmentAssignment(argument)) ++at;
            else break;
        }
        if (at >= arguments.size()) return std::nullopt;
    }
    return at;
}

namespace {

// A name of a command line as a path: absolute, or relative to `folder`.
std::optional<fs::path> inFolder(const std::string& name, const std::optional<fs::path>& folder) {
    if (name.empty()) return std::nullopt;
    if (name.front() == '/') return fs::path(name);
    if (!folder) return std::nullopt;
    return *folder / name;
}

// `cd FOLDER` commands of a shell command line move `folder`; the command that follows the last
// of them (or an `exec`) is what the line runs.
std::optional<std::vector<std::string>> shellProgram(const std::string& line, std::optional<fs::path>& folder) {
    std::optional<std::vector<std::string>> last;
    for (auto& command : shellCommands(line)) {
        if (command.front() == "cd" && command.size() == 2) {
            folder = inFolder(command[1], folder);
            continue;
        }
        if (command.front() == "exec") {
            command.erase(command.begin());
            while (!command.empty() && command.front().starts_with('-')) command.erase(command.begin());
            if (!command.empty()) return command;
            continue;
        }
        last = std::move(command);
    }
    return last;
}

}  // namespace

std::optional<CommandApp> appOfCommand(std::vector<std::string> command, std::optional<fs::path> folder) {
    for (int hop = 0; hop < kMaximumWrapperHops && !command.empty(); ++hop) {
        const auto found = command.front().find('/') == std::string::npos ? findProgram(command.front())
                                                                         : inFolder(command.front(), folder);
        if (!found || !isExecutableFile(*found)) return std::nullopt;
        const fs::path program = canonicalPath(found->string());
        if (auto wrapped = wrapperCommand(program.string())) {
            command = std::move(*wrapped);
            continue;
        }
        const auto* form = platform::CommandForms::formOf(program.filename().string());
        if (!form) return CommandApp{program, false};
        command.front() = program.string();
        auto named = platform::CommandForms::named(*form, command);
        switch (named.kind) {
        case platform::CommandForms::Named::Kind::file: {
            // A loader given an interpreter runs what that interpreter's command line names.
            if (platform::CommandForms::throughLoader(named)) {
                command = std::move(named.arguments);
                continue;
            }
            const auto file = inFolder(named.text, folder);
            std::error_code error;
            if (!file || !fs::is_regular_file(*file, error)) return std::nullopt;
            return CommandApp{canonicalPath(file->string()), false};
        }
        case platform::CommandForms::Named::Kind::program:
            command = std::move(named.arguments);
            continue;
        case platform::CommandForms::Named::Kind::command: {
            auto started = shellProgram(named.text, folder);
            if (!started) return CommandApp{program, true};
            command = std::move(*started);
            continue;
        }
        case platform::CommandForms::Named::Kind::none:
            return CommandApp{program, true};
        }
    }
    return std::nullopt;
}

std::optional<DesktopEntry> readDesktopEntry(const fs::path& file) {
    std::error_code error;
    if (fs::file_size(file, error) > kMaximumDesktopEntrySize || error) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    if (!in) return std::nullopt;
    return DesktopEntry::parse(contents.str());
}

std::optional<fs::path> mainExecutable(const fs::path& folder, const std::string& preferred) {
    std::vector<fs::path> candidates;
    for (const fs::path& place : {folder, folder / "bin"}) {
        std::error_code error;
        for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with('.') && isExecutableFile(it->path())) candidates.push_back(it->path());
        }
    }
    if (!preferred.empty()) {
        for (const auto& candidate : candidates)
            if (candidate.filename() == preferred) return candidate;
    }
    const std::string folderName = lowerAscii(folder.filename().string());
    for (const auto& candidate : candidates)
        if (lowerAscii(candidate.filename().string()) == folderName) return candidate;
    if (candidates.size() == 1) return candidates.front();
    return std::nullopt;
}

}  // namespace vorlane::Executables
