#include "engine/model/Brand.h"

namespace vorlane {

const std::set<std::string, std::less<>>& Brand::legacyIDs() {
    static const std::set<std::string, std::less<>> ids{"local.tamberlox", "local.tamberlox.network",
                                                        "local.tamberlox.preview"};
    return ids;
}

std::string_view extensionBundleID() { return Brand::extensionID; }

const std::set<std::string, std::less<>>& ownBundleIDs() {
    static const std::set<std::string, std::less<>> ids = [] {
        std::set<std::string, std::less<>> out{std::string(Brand::appID), std::string(Brand::extensionID),
                                               std::string(Brand::previewID), std::string(Brand::appExecutable),
                                               std::string(Brand::extensionExecutable)};
        out.insert(Brand::legacyIDs().begin(), Brand::legacyIDs().end());
        return out;
    }();
    return ids;
}

}  // namespace vorlane
