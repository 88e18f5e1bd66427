#pragma once
// The file a process's exec named, where it is not the program the kernel runs for it:
// - a script: the kernel runs the interpreter of its "#!" line with the script's path among the
//   first arguments, and names the process after the script ("run.py", cut to 15 bytes);
// - a program started through the dynamic loader (`ld-linux-x86-64.so.2 PROGRAM`): the loader
//   maps and runs the program its arguments name.
// Read back from the process's /proc folder (its name, arguments, working folder and mappings),
// so only as sure as those are: a candidate counts only when it is a script whose name the
// process carries, or a program the process has mapped. A script that `env` found the
// interpreter for leaves a process named after the interpreter, like one given to its
// interpreter by hand: neither is told from the other here. A file is only looked at after a
// check that does not open it says it is a regular file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform::ExecutedFile {

// What /proc tells of a process, for the decisions below.
struct Process {
    std::string executable;              // its program, as the "exe" link gives it
    std::string name;                    // its name ("comm"), at most 15 bytes
    std::vector<std::string> arguments;  // its arguments, the program's own first
};

// Whether a program's file name is a dynamic loader's ("ld-linux-x86-64.so.2",
// "ld-musl-x86_64.so.1", "ld.so").
bool isDynamicLoader(std::string_view fileName);

// Whether the exec may have named another file than the program: the process's name is not
// the program's (the kernel names a script's process after the script), or the program is a
// dynamic loader. Only then are its arguments read.
bool mayNameAnotherFile(std::string_view executable, std::string_view name);

// The program a dynamic loader's arguments name: the first argument after the loader's own
// options (and the values of those that take one); absent when there is none.
std::optional<std::string> loaderProgram(const std::vector<std::string>& arguments);

// Whether `path` (an argument of the process) is the script it was started from, given the
// first line of that file: a "#!" line, and the process carries the script's name.
bool isStartingScript(const Process& process, std::string_view path, std::string_view firstLine);

// The file the exec named, read through the process's open /proc folder: the script or the
// loader's program, as a canonical path; absent when the exec named the program itself or
// nothing else can be told. `name` is the process's name where the caller has read it already.
std::optional<std::string> of(int processFolder, const std::string& executable,
                              std::optional<std::string> name = std::nullopt);

}  // namespace vorlane::platform::ExecutedFile
