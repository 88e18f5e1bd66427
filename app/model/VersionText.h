#pragma once
// The version as people see it: the short version, then the build in parentheses ("1.4 (57)");
// "1.0" stands for a missing version and "dev" for a missing build.
#include <string>

#include "app/services/BuildInfo.h"

namespace vorlane {

std::string versionText(const BuildInfo& build);

}  // namespace vorlane
