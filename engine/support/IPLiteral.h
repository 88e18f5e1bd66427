#pragma once
#include <string_view>

namespace vorlane::Upstream {

// Whether a host text is an IPv4 or IPv6 address; any number of surrounding "[" and "]" are
// ignored. Scoped IPv6 addresses ("%zone") are not literals.
bool isIPLiteral(std::string_view host);

}  // namespace vorlane::Upstream
