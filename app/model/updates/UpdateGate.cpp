#include "app/model/updates/UpdateGate.h"

#include <QUrl>

#include "app/model/updates/Appcast.h"

namespace vorlane::UpdateGate {
namespace {

std::optional<std::string> variable(const Environment& environment, std::string_view name) {
    const auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

}  // namespace

bool isTestBuild(const BuildInfo& build, const Environment& environment) {
    return variable(environment, kTestVariable).has_value() && build.identifier.ends_with(kTestSuffix);
}

std::optional<UpdateKey> updaterKey(const BuildInfo& build, const Environment& environment) {
    if (build.identifier != kAppIdentifier && !isTestBuild(build, environment)) return std::nullopt;
    return UpdateKey::fromBase64(build.updateKey);
}

std::string feedURL(const BuildInfo& build, const Environment& environment) {
    std::string base(kDefaultBase);
    if (isTestBuild(build, environment)) {
        if (const auto given = variable(environment, kBaseVariable)) {
            const QUrl url(QString::fromStdString(*given), QUrl::StrictMode);
            if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) base = *given;
        }
    }
    while (base.ends_with('/')) base.pop_back();
    return base + std::string(Appcast::kFeedPath);
}

std::optional<std::string> authorityFile(const BuildInfo& build, const Environment& environment) {
    if (!isTestBuild(build, environment)) return std::nullopt;
    auto file = variable(environment, kAuthorityVariable);
    if (file && file->empty()) return std::nullopt;
    return file;
}

}  // namespace vorlane::UpdateGate
