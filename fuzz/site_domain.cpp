// Any bytes as typed site text (the first byte chooses whether a bare zone is allowed): no crash,
// and every domain that comes out is its own normal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/model/RoutingProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlane;
    if (size == 0) return 0;
    const bool allowZone = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    SiteRule::isNormalizedDomain(text);
    const auto domain = SiteRule::normalizedDomain(text, allowZone);
    if (!domain) return 0;
    if (!SiteRule::isNormalizedDomain(*domain)) std::abort();
    if (siteDisplayName(*domain).empty()) std::abort();
    return 0;
}
