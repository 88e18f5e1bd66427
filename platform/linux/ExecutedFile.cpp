#include "platform/linux/ExecutedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/bpf/PinnedLayout.h"

namespace vorlane::platform::ExecutedFile {
namespace {

constexpr std::size_t kNameLength = 15;             // the kernel's bound on a process name
constexpr std::size_t kArgumentsLimit = 64 * 1024;  // read of /proc/PID/cmdline
constexpr std::size_t kMapsLimit = 4 * 1024 * 1024;  // read of /proc/PID/maps
constexpr std::size_t kFirstLineLimit = 256;
constexpr std::string_view kScriptMark = "#!";

// The options of the C libraries' loaders that take a value as the next argument (the kernel
// programs skip the same ones).
#define VORLANE_OPTION_VIEW(option) std::string_view(option),
constexpr std::string_view kLoaderOptionsWithValue[] = {PINNED_LOADER_OPTIONS_WITH_VALUE(VORLANE_OPTION_VIEW)};
#undef VORLANE_OPTION_VIEW

std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> readLinkAt(int folder, const char* name) {
    char buffer[4096];
    const ssize_t n = ::readlinkat(folder, name, buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string readAt(int folder, const char* name, std::size_t limit) {
    const UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!file) return text;
    char buffer[8192];
    while (text.size() < limit) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// A regular file opened for reading without opening anything else (a device, a FIFO) on the
// way: the path is first taken as a handle that opens nothing, and only a regular file is
// opened from it. Its canonical path comes with it.
struct OpenedFile {
    UniqueFd file;
    std::string path;
};
std::optional<OpenedFile> openRegular(const std::string& path) {
    const UniqueFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    if (!handle || ::fstat(handle.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
    auto canonical = readLinkAt(AT_FDCWD, self.c_str());
    if (!canonical || !canonical->starts_with('/')) return std::nullopt;
    UniqueFd file(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::nullopt;
    return OpenedFile{std::move(file), std::move(*canonical)};
}

std::string firstLine(int file) {
    char buffer[kFirstLineLimit];
    const ssize_t n = ::pread(file, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    return std::string(text.substr(0, text.find('\n')));
}

// An argument as a path: relative ones from the process's working folder.
std::optional<std::string> pathOf(const std::string& argument, const std::optional<std::string>& folder) {
    if (argument.empty()) return std::nullopt;
    if (argument.front() == '/') return argument;
    if (!folder) return std::nullopt;
    return *folder + "/" + argument;
}

bool isMapped(int processFolder, const std::string& path) {
    const std::string maps = readAt(processFolder, "maps", kMapsLimit);
    std::size_t at = 0;
    while (at < maps.size()) {
        const auto end = std::min(maps.find('\n', at), maps.size());
        const std::string_view line(maps.data() + at, end - at);
        at = end + 1;
        const auto slash = line.find('/');
        if (slash != std::string_view::npos && line.substr(slash) == path) return true;
    }
    return false;
}

}  // namespace

bool isDynamicLoader(std::string_view fileName) {
    return fileName == "ld.so" || (fileName.starts_with("ld-linux") && fileName.find(".so") != std::string_view::npos) ||
           (fileName.starts_with("ld-musl-") && fileName.find(".so") != std::string_view::npos) ||
           (fileName.starts_with("ld64.so"));
}

bool mayNameAnotherFile(std::string_view executable, std::string_view name) {
    const auto program = baseName(executable);
    return name != program.substr(0, kNameLength) || isDynamicLoader(program);
}

std::optional<std::string> loaderProgram(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") return i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
        if (!argument.starts_with("--")) return arguments[i];
        if (std::find(std::begin(kLoaderOptionsWithValue), std::end(kLoaderOptionsWithValue), argument) !=
            std::end(kLoaderOptionsWithValue))
            ++i;
    }
    return std::nullopt;
}

bool isStartingScript(const Process& process, std::string_view path, std::string_view line) {
    return line.starts_with(kScriptMark) && process.name == baseName(path).substr(0, kNameLength);
}

std::optional<std::string> of(int processFolder, const std::string& executable, std::optional<std::string> name) {
    Process process;
    process.executable = executable;
    if (name) {
        process.name = std::move(*name);
    } else {
        process.name = readAt(processFolder, "comm", kNameLength + 1);
        if (!process.name.empty() && process.name.back() == '\n') process.name.pop_back();
    }
    if (!mayNameAnotherFile(executable, process.name)) return std::nullopt;
    const std::string text = readAt(processFolder, "cmdline", kArgumentsLimit);
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find('\0', at), text.size());
        process.arguments.emplace_back(text, at, end - at);
        at = end + 1;
    }
    const auto folder = readLinkAt(processFolder, "cwd");
    if (isDynamicLoader(baseName(executable))) {
        const auto named = loaderProgram(process.arguments);
        const auto path = named ? pathOf(*named, folder) : std::nullopt;
        const auto opened = path ? openRegular(*path) : std::nullopt;
        if (opened && opened->path != executable && isMapped(processFolder, opened->path)) return opened->path;
        return std::nullopt;
    }
    // The kernel puts the script after the interpreter and the one argument its "#!" line may
    // give it.
    for (std::size_t i = 1; i < std::min<std::size_t>(process.arguments.size(), 3); ++i) {
        const auto path = pathOf(process.arguments[i], folder);
        const auto opened = path ? openRegular(*path) : std::nullopt;
        if (opened && isStartingScript(process, process.arguments[i], firstLine(opened->file.get()))) return opened->path;
    }
    return std::nullopt;
}

}  // namespace vorlane::platform::ExecutedFile
