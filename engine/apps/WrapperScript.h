#pragma once
#include <optional>
#include <string>

namespace vorlane {

// The program that a simple shell wrapper script hands over to: a script run by sh, bash or
// dash whose "exec" line names an absolute path, either literally or through variables the
// script assigns literally (LIBDIR=/usr/lib/app ... exec $LIBDIR/app "$@"). The script is only
// read, never run. Absent for anything else (binaries, other interpreters, computed paths).
std::optional<std::string> wrapperTarget(const std::string& path);

}  // namespace vorlane
