#pragma once
// Finding the program behind what the user chose or what a desktop entry names: PATH look-up,
// symbolic links and simple wrapper scripts followed, the main executable of an app folder.
// Nothing here runs a program.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/apps/DesktopEntry.h"

namespace vorlane::Executables {

// A regular file (links followed) with an execute bit for its owner, its group or others: a
// property of the file, the same answer whichever user asks (the app's user names an app's
// executables as root does).
bool isExecutableFile(const std::filesystem::path& path);

// The canonical path of the executable that finally runs: links and "exec /path" wrapper
// scripts followed (a few hops at most).
std::filesystem::path realExecutable(const std::filesystem::path& path);

// A program named in an Exec line: an absolute path as it is, or a plain name looked up in
// PATH (a default search path when PATH is unset). Relative paths with a "/" are refused.
std::optional<std::filesystem::path> findProgram(const std::string& program);

// The index, in the Exec arguments, of the program that the line starts: 0, or the first
// argument after an `env` prefix and its options and NAME=value assignments.
std::optional<std::size_t> programIndex(const std::vector<std::string>& arguments);

// What a command line runs, as the app it starts is known: its program, found in PATH, links
// and wrapper scripts followed; where that program is an interpreter or a loader, the file its
// arguments name (the table of command forms, platform/CommandForms.h); env and `sh -c` followed
// to the program they start. Relative names are taken from `folder` (a desktop entry's Path=),
// where there is one.
struct CommandApp {
    std::filesystem::path file;  // canonical: a program, a script, a jar
    // The program is an interpreter given code or a module on its command line, no file: it is
    // `file`, and no app of its own.
    bool codeOnly = false;
};
// Absent where the program (or a file it is given) cannot be found.
std::optional<CommandApp> appOfCommand(std::vector<std::string> command,
                                       std::optional<std::filesystem::path> folder = std::nullopt);

// The [Desktop Entry] group of a file of at most 1 MiB.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file);

// The app's own executable directly in an app folder (or its bin/): the one named `preferred`,
// else the one named like the folder (letter case ignored), else the only one.
std::optional<std::filesystem::path> mainExecutable(const std::filesystem::path& folder,
                                                    const std::string& preferred = {});

}  // namespace vorlane::Executables
