#pragma once
// The engine's own error texts in the interface language. The daemon sends its errors as codes
// with arguments (and as English text, "invalid time zone for Mail", for older apps); the app
// shows some of them as notices, so each code is looked up through `localized` with its
// arguments. The texts of engines that sent no code, and the engine library's own errors met
// in the app ("choose an app: ..."), are recognised by their form. A text of no known form is
// returned as it is.
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/EngineReply.h"

namespace vorlane {

std::string localizedEngineText(std::string_view text);

// Why a proxy check failed, or why its exit could not be looked up, in the interface language:
// the engine's fixed texts of the probe, the handshake and the lookup, and the system's words for
// the usual socket errors. Any other text is returned as it is.
std::string localizedProxyError(std::string_view text);

// The error of a reply in the interface language: by its code and arguments where the engine
// sent them, else (an older engine) by its text.
std::string localizedEngineError(const EngineReply& reply);

// A refusal of the engine's checks of a profile in the interface language: by its code and the
// arguments that fill it; by its English `text` where the code is unknown or lacks arguments.
std::string localizedRuleError(const std::string& code, const std::vector<std::string>& arguments, std::string_view text);
std::string localizedRuleError(const RuleError& error);

}  // namespace vorlane
