#pragma once
// What a running process shows of itself in its /proc folder, read through one handle on that
// folder (a process that ends meanwhile answers nothing more, never another process's facts),
// and the names it uses resolved as it resolves them: in its own root, from its own working
// folder. Telling which app a process is (divert/ProcessPlace.h) rests on these reads alone.
#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// A file as the kernel numbers it: its inode and the device of its file system (a superblock's
// s_dev, which stat() reports in the C library's encoding).
struct FileKey {
    std::uint64_t ino = 0;
    std::uint32_t dev = 0;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};
FileKey fileKeyOf(const struct stat& status);

// A name a process uses, resolved: the file's path in the process's root (its links followed)
// and the file itself.
struct ResolvedFile {
    std::string path;
    FileKey key;
    bool regular = false;
    bool folder = false;
    bool image = false;  // a regular file with the AppImage mark (read only where asked for)
};

// A file or one of the folders above it, and where it is: the folder holding it on its own file
// system and its name (no folder at the root of its file system).
struct FileLevel {
    FileKey key;
    std::optional<FileKey> folder;
    std::string name;
};

class ProcessView {
public:
    // A view of process `pid`; absent when it is gone (or its folder cannot be opened).
    static std::optional<ProcessView> open(std::int32_t pid);

    std::int32_t pid() const { return pid_; }

    struct Status {
        std::uint32_t user = 0;           // real
        std::uint32_t effectiveUser = 0;  // effective
        std::uint32_t group = 0;           // real
        std::uint32_t effectiveGroup = 0;  // effective
        // Started by an exec the kernel made secure for it (AT_SECURE: a set-user-ID or
        // set-group-ID program, one with file capabilities), or whose start cannot be read.
        bool secure = false;
        std::int32_t parent = 0;
        std::uint64_t start = 0;  // clock ticks since boot
        std::string name;         // its name ("comm"), at most 15 bytes
        // Whether it runs with more than its real user's rights, as a set-ID program does: such
        // a process is no app of that user's rules.
        bool setID() const { return user != effectiveUser || group != effectiveGroup || secure; }
    };
    std::optional<Status> status() const;

    // Its program: the path the kernel gives for it (a replaced file without its mark), and the
    // file itself.
    std::optional<std::string> executablePath() const;
    std::optional<FileKey> executable() const;
    // Whether its program is an AppImage, by the mark in its header.
    bool executesImage() const;
    // Its arguments, its program's own name first.
    std::vector<std::string> arguments() const;
    // The name its exec was given (the kernel keeps it for the program, at the top of its stack).
    std::optional<std::string> execName() const;
    // Whether it is inside an exec: its program is already the new one, but the kernel has not
    // yet laid out that program's arguments or its auxiliary vector (which every program gets,
    // the name its exec was given among it). For microseconds, or for as long as the process
    // is held up there.
    bool execUnderWay() const;
    // Its working folder, as a file.
    std::optional<FileKey> workingFolder() const;
    // A variable of the environment it was started with.
    std::optional<std::string> environment(std::string_view name) const;

    // A name resolved as the process would resolve it: in its own root, a relative one from its
    // working folder.
    // With `readMark`, a regular file's header is read (through the file the name led to) for
    // the AppImage mark.
    std::optional<ResolvedFile> resolve(const std::string& name, bool readMark = false) const;
    // The file and the folders above it on its file system, innermost first, `levels` in all at
    // most, each with where it is (as the kernel programs look a file's bundle up).
    std::vector<FileLevel> fileAndFolders(const ResolvedFile& file, std::size_t levels) const;
    // Whether a folder is the root of its file system (what is mounted there).
    bool isFileSystemRoot(const ResolvedFile& folder) const;

private:
    ProcessView(std::int32_t pid, UniqueFd folder, UniqueFd root) : pid_(pid), folder_(std::move(folder)), root_(std::move(root)) {}
    std::optional<ResolvedFile> resolveInRoot(const std::string& path, bool readMark = false) const;

    std::int32_t pid_ = 0;
    UniqueFd folder_;
    UniqueFd root_;
};

}  // namespace vorlane::platform
