#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// The command a simple shell wrapper script hands over to: a script run by sh, bash or dash
// whose "exec" line names an absolute path, either literally or through variables the script
// assigns literally (LIBDIR=/usr/lib/app ... exec $LIBDIR/app "$@"), with the arguments it
// gives (words that are no literal text, such as "$@", left out). The script is only read, never
// run. Absent for anything else (binaries, other interpreters, computed paths).
std::optional<std::vector<std::string>> wrapperCommand(const std::string& path);
// The program of that command.
std::optional<std::string> wrapperTarget(const std::string& path);

// The script's own reading, without the file system: every command its exec lines hand over
// to, in order (wrapperCommand takes the first whose program is an executable file). Empty
// when the first line does not run the script by sh, bash or dash.
std::vector<std::vector<std::string>> wrapperCommands(std::string_view script);
std::vector<std::string> wrapperTargets(std::string_view script);

// The simple commands of a shell command line (as `sh -c` is given it), in order, split at
// ";", "&&", "||", "|" and "&": each as its literal words (an expansion that cannot be read
// leaves its word out).
std::vector<std::vector<std::string>> shellCommands(std::string_view line);

}  // namespace vorlane
