#pragma once
// The engine's own error texts in the interface language. The engine library and the daemon
// write their errors in English ("choose an app: ...", "invalid time zone for Mail"); the app
// shows some of them as notices, so each one a user can meet is recognised here and looked up
// through `localized` with its argument. A text of no known form is returned as it is.
#include <string>
#include <string_view>

namespace vorlane {

std::string localizedEngineText(std::string_view text);

}  // namespace vorlane
