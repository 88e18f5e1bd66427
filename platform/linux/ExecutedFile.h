#pragma once
// The file a process's exec named, where it is not the program the kernel runs for it:
// - a script: the kernel runs the interpreter of its "#!" line, and keeps the name the exec
//   was given beside the program (its "exec name");
// - a file given to an interpreter or a program given to a dynamic loader on the command line
//   (`python3 main.py`, `java -jar app.jar`, `ld-linux-x86-64.so.2 PROGRAM`), as the table of
//   command forms reads the arguments (platform/CommandForms.h); where the loader is given an
//   interpreter, the file that interpreter is given (`ld-linux-x86-64.so.2 /usr/bin/python3
//   main.py`).
// Names are resolved as the process resolves them (ProcessView.h), so a link from any folder,
// a relative path and `..` lead to the file itself.
#include <optional>
#include <string>

#include "platform/linux/ProcessView.h"

namespace vorlane::platform::ExecutedFile {

struct Named {
    ResolvedFile file;
    // A program a loader runs (the loader's process is that program), not a file that an
    // interpreter reads.
    bool program = false;
    // Where a loader runs an interpreter on `file`: that interpreter, where it can be resolved.
    std::optional<ResolvedFile> loaded;
};

// The file the exec of the process in `view` named, whose program is `executable`: the script
// its exec name leads to, else the file its arguments name by its program's form; absent when
// the exec named the program itself or nothing can be told.
std::optional<Named> of(const ProcessView& view, const std::string& executablePath, const FileKey& executable);

// The file the arguments of a program of a form name (`arguments` as the process has them; the
// program by its path or its file name), resolved as the process would; a relative name only
// where `relativeNames` says the view resolves it as the process did.
std::optional<Named> namedByArguments(const ProcessView& view, const std::string& executablePath,
                                      const std::vector<std::string>& arguments, bool relativeNames = true);

}  // namespace vorlane::platform::ExecutedFile
