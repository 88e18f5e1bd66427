#pragma once
#include <string>

#include "engine/protocol/EngineStatus.h"
#include "engine/support/Json.h"

namespace vorlane::testkit {

// The text of a daemon's configuration file ("extension.json") as the app writes it: the engine
// version this build speaks, and the given fields ("allowedUids", "socketGroup", ...).
inline std::string extensionConfigText(Json fields = Json::object()) {
    fields["engineVersion"] = EngineStatus::kCurrentVersion;
    return json::dump(fields);
}

}  // namespace vorlane::testkit
