#pragma once
// A proxy set up with the wrong type: the server that was spoken to as one kind answered as the
// other (an HTTP proxy taken for SOCKS5, or the other way round). The handshakes and the probe
// say so in a fixed error text, so that the app, which reads the text back, can offer the type
// the server speaks.
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/ProxySettings.h"

namespace vorlane::AnsweredKind {

// "this server answers as an HTTP proxy", "this server answers as a SOCKS5 proxy".
std::string errorText(ProxyKind answered);
// The kind that an error text says the server answered as; absent for any other text.
std::optional<ProxyKind> fromError(std::string_view text);

}  // namespace vorlane::AnsweredKind
