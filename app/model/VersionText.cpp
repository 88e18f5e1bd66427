#include "app/model/VersionText.h"

namespace vorlane {

std::string versionText(const BuildInfo& build) {
    const std::string version = build.version.empty() ? "1.0" : build.version;
    const std::string number = build.build > 0 ? std::to_string(build.build) : "dev";
    return version + " (" + number + ")";
}

}  // namespace vorlane
