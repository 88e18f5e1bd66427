#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// The program that a simple shell wrapper script hands over to: a script run by sh, bash or
// dash whose "exec" line names an absolute path, either literally or through variables the
// script assigns literally (LIBDIR=/usr/lib/app ... exec $LIBDIR/app "$@"). The script is only
// read, never run. Absent for anything else (binaries, other interpreters, computed paths).
std::optional<std::string> wrapperTarget(const std::string& path);

// The script's own reading, without the file system: every absolute program its exec lines
// hand over to, in order (wrapperTarget takes the first that is an executable file). Empty
// when the first line does not run the script by sh, bash or dash.
std::vector<std::string> wrapperTargets(std::string_view script);

}  // namespace vorlane
