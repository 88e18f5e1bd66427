#include "engine/model/ApplicationRule.h"

#include "platform/CanonicalPath.h"

namespace vorlane {

std::string canonicalPath(std::string_view path) { return platform::canonicalPath(path); }

bool pathIsInside(std::string_view path, std::string_view bundle) {
    if (path == bundle) return true;
    if (bundle == "/") return path.starts_with('/');
    return path.size() > bundle.size() && path.starts_with(bundle) && path[bundle.size()] == '/';
}

bool ApplicationRule::contains(std::string_view path) const {
    return pathIsInside(canonicalPath(path), canonicalPath(bundlePath));
}

ApplicationDecision ApplicationMatcher::decision(std::string_view signingID,
                                                 const std::optional<std::string>& path) const {
    if (path) {
        for (const auto& rule : rules)
            if (rule.contains(*path)) return ApplicationDecision::proxy;
        return ApplicationDecision::direct;
    }
    for (const auto& rule : rules)
        for (const auto& id : rule.signingIDs)
            if (id == signingID) return ApplicationDecision::block;
    return ApplicationDecision::direct;
}

ApplicationRule JsonCodec<ApplicationRule>::decode(const Json& value) {
    json::requireObject(value, "an application");
    return ApplicationRule{
        json::required<std::string>(value, "bundlePath"),
        json::required<std::string>(value, "name"),
        json::required<std::string>(value, "mainSigningID"),
        json::required<std::vector<std::string>>(value, "signingIDs"),
    };
}

Json JsonCodec<ApplicationRule>::encode(const ApplicationRule& value) {
    return Json{{"bundlePath", value.bundlePath},
                {"name", value.name},
                {"mainSigningID", value.mainSigningID},
                {"signingIDs", value.signingIDs}};
}

}  // namespace vorlane
