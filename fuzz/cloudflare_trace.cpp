// Any bytes as a trace page: no crash, and a country, when found, is not empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/model/CloudflareTrace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = vorlane::CloudflareTrace::parse(text);
    if (result.country && result.country->empty()) std::abort();
    if (result.ip && result.ip->empty()) std::abort();
    return 0;
}
