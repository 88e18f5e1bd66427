// Any bytes as a shell wrapper script: no crash, and every program it names is absolute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/apps/WrapperScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    for (const auto& target : vorlane::wrapperTargets(script))
        if (!target.starts_with('/')) std::abort();
    return 0;
}
