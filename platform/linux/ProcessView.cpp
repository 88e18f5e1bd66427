#include "platform/linux/ProcessView.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/linux/ImageMark.h"
#include "platform/linux/LinuxProcessTable.h"
#include "platform/linux/RootedOpen.h"

namespace vorlane::platform {
namespace {

constexpr std::size_t kArgumentsLimit = 64 * 1024;  // read of /proc/PID/cmdline
constexpr std::size_t kEnvironmentLimit = 256 * 1024;
constexpr std::size_t kNameLimit = 4096;  // a path
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::uint64_t kExecName = 31;  // AT_EXECFN
constexpr std::uint64_t kSecure = 23;    // AT_SECURE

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

std::optional<std::string> readLinkAt(int folder, const char* name) {
    char buffer[kNameLimit];
    const ssize_t n = ::readlinkat(folder, name, buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The words of a list of zero-terminated strings.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find('\0', at), text.size());
        words.emplace_back(text, at, end - at);
        at = end + 1;
    }
    return words;
}

// The value of an entry of an auxiliary vector (pairs of a type and a value); absent when the
// vector holds none of that type. A 32-bit program's vector holds 32-bit words: the value of its
// first entry (never 0) then shows in the upper half of the first 64-bit word, where a 64-bit
// program's has its first type (a small number).
std::optional<std::uint64_t> auxiliaryValue(const std::string& vector, std::uint64_t wanted) {
    std::uint64_t first = 0;
    if (vector.size() < sizeof first) return std::nullopt;
    std::memcpy(&first, vector.data(), sizeof first);
    const std::size_t word = (first >> 32) != 0 ? sizeof(std::uint32_t) : sizeof(std::uint64_t);
    const auto read = [&](std::size_t at) {
        std::uint64_t value = 0;
        std::memcpy(&value, vector.data() + at, word);  // little-endian: the low bytes
        return value;
    };
    for (std::size_t at = 0; at + 2 * word <= vector.size(); at += 2 * word) {
        const std::uint64_t type = read(at);
        if (type == 0) break;  // AT_NULL ends it
        if (type == wanted) return read(at + word);
    }
    return std::nullopt;
}

// The number at `index` (1 for the first) after the key of a line of a status file.
std::optional<std::uint32_t> numberAt(std::string_view line, int wanted) {
    int index = 0;
    std::size_t at = line.find(':');
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const auto end = std::min(line.find_first_of(" \t\n", start), line.size());
        if (++index == wanted) {
            std::uint32_t value = 0;
            const auto [rest, error] = std::from_chars(line.data() + start, line.data() + end, value);
            if (error != std::errc() || rest != line.data() + end) return std::nullopt;
            return value;
        }
        at = end;
    }
    return std::nullopt;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

FileKey fileKeyOf(const struct stat& status) {
    constexpr unsigned kMinorBits = 20;
    return FileKey{static_cast<std::uint64_t>(status.st_ino),
                   (static_cast<std::uint32_t>(major(status.st_dev)) << kMinorBits) |
                       static_cast<std::uint32_t>(minor(status.st_dev))};
}

std::optional<ProcessView> ProcessView::open(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid);
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    // Its root, through the link the kernel gives: the process's own, in its own mounts.
    UniqueFd root(::openat(folder.get(), "root", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::nullopt;
    return ProcessView(pid, std::move(folder), std::move(root));
}

std::optional<ProcessView::Status> ProcessView::status() const {
    const std::string stat = readAt(folder_.get(), "stat", 4096);
    const auto fields = LinuxProcessTable::parseStat(stat);
    if (!fields) return std::nullopt;
    const std::string text = readAt(folder_.get(), "status", 16 * 1024);
    // "Uid:\treal\teffective\tsaved\tfs", and "Gid:" the same for the groups.
    const auto line = [&](std::string_view key) -> std::string_view {
        const auto at = text.find(key);
        if (at == std::string::npos) return {};
        return std::string_view(text).substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    const auto users = line("\nUid:"), groups = line("\nGid:");
    const auto real = numberAt(users, 1), effective = numberAt(users, 2);
    const auto group = numberAt(groups, 1), effectiveGroup = numberAt(groups, 2);
    if (!real || !effective || !group || !effectiveGroup) return std::nullopt;
    // What the kernel told the program at its start: whether its exec was made secure. A vector
    // that cannot be read tells nothing, and counts as secure.
    const auto secure = auxiliaryValue(readAt(folder_.get(), "auxv", 4096), kSecure);
    Status status{*real, *effective, *group, *effectiveGroup, !secure || *secure != 0, fields->parent,
                  fields->startTime, fields->name};
    return status;
}

std::optional<std::string> ProcessView::executablePath() const {
    auto path = readLinkAt(folder_.get(), "exe");
    if (!path || !path->starts_with('/')) return std::nullopt;
    if (path->ends_with(kDeletedSuffix)) path->resize(path->size() - kDeletedSuffix.size());
    return path;
}

std::optional<FileKey> ProcessView::executable() const {
    struct stat status {};
    if (::fstatat(folder_.get(), "exe", &status, 0) != 0) return std::nullopt;
    return fileKeyOf(status);
}

bool ProcessView::executesImage() const {
    // The kernel's link to the very file the process runs (a regular file: it was executed).
    const UniqueFd file(::openat(folder_.get(), "exe", O_PATH | O_CLOEXEC));
    return file && isImageFile(file.get());
}

std::optional<FileKey> ProcessView::workingFolder() const {
    struct stat status {};
    if (::fstatat(folder_.get(), "cwd", &status, 0) != 0) return std::nullopt;
    return fileKeyOf(status);
}

std::vector<std::string> ProcessView::arguments() const { return wordsOf(readAt(folder_.get(), "cmdline", kArgumentsLimit)); }

std::optional<std::string> ProcessView::execName() const {
    const auto address = auxiliaryValue(readAt(folder_.get(), "auxv", 4096), kExecName).value_or(0);
    if (address == 0) return std::nullopt;
    const UniqueFd memory(::openat(folder_.get(), "mem", O_RDONLY | O_CLOEXEC));
    if (!memory) return std::nullopt;
    char buffer[kNameLimit];
    const ssize_t n = ::pread(memory.get(), buffer, sizeof buffer, static_cast<off_t>(address));
    if (n <= 0) return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const auto end = text.find('\0');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    return std::string(text.substr(0, end));
}

bool ProcessView::execUnderWay() const {
    // A laid-out command line holds at least the end of its first argument.
    if (readAt(folder_.get(), "cmdline", 1).empty()) return true;
    const std::string vector = readAt(folder_.get(), "auxv", 4096);
    for (std::size_t at = 0; at + 2 * sizeof(std::uint64_t) <= vector.size(); at += 2 * sizeof(std::uint64_t)) {
        std::uint64_t type = 0;
        std::memcpy(&type, vector.data() + at, sizeof type);
        if (type == kExecName) return false;
    }
    return true;
}

std::optional<std::string> ProcessView::environment(std::string_view name) const {
    for (auto& entry : wordsOf(readAt(folder_.get(), "environ", kEnvironmentLimit)))
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

std::optional<ResolvedFile> ProcessView::resolveInRoot(const std::string& path, bool readMark) const {
    // Links are followed within the process's root, as its own lookups would be; the kernel's
    // own links (/proc/self/...) are not.
    const UniqueFd file = openInRoot(root_.get(), path);
    if (!file) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    auto canonical = readLinkAt(AT_FDCWD, self.c_str());
    if (!canonical || !canonical->starts_with('/')) return std::nullopt;
    const bool regular = S_ISREG(status.st_mode);
    return ResolvedFile{std::move(*canonical), fileKeyOf(status), regular, S_ISDIR(status.st_mode),
                        regular && readMark && isImageFile(file.get())};
}

std::optional<ResolvedFile> ProcessView::resolve(const std::string& name, bool readMark) const {
    if (name.empty()) return std::nullopt;
    if (name.front() == '/') return resolveInRoot(name, readMark);
    const auto folder = readLinkAt(folder_.get(), "cwd");
    if (!folder || !folder->starts_with('/')) return std::nullopt;
    return resolveInRoot(*folder + "/" + name, readMark);
}

std::vector<FileLevel> ProcessView::fileAndFolders(const ResolvedFile& file, std::size_t levels) const {
    std::vector<FileLevel> chain;
    if (levels == 0) return chain;
    std::string path = file.path;
    chain.push_back(FileLevel{file.key, std::nullopt, nameOf(path)});
    while (path != "/") {
        const auto folder = resolveInRoot(parentOf(path));
        // Its file system ends here (the folder belongs to what it is mounted on).
        if (!folder || folder->key.dev != file.key.dev) break;
        chain.back().folder = folder->key;
        if (chain.size() == levels) break;
        path = parentOf(path);
        chain.push_back(FileLevel{folder->key, std::nullopt, nameOf(path)});
    }
    return chain;
}

bool ProcessView::isFileSystemRoot(const ResolvedFile& folder) const {
    if (!folder.folder) return false;
    if (folder.path == "/") return true;
    const auto above = resolveInRoot(parentOf(folder.path));
    return above && above->key.dev != folder.key.dev;
}

}  // namespace vorlane::platform
