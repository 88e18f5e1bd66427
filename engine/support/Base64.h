#pragma once
#include <string>
#include <string_view>

namespace vorlane {

// The standard Base64 alphabet (RFC 4648) with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace vorlane
