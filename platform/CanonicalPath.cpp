#include "platform/CanonicalPath.h"

#include <filesystem>
#include <system_error>

namespace vorlane::platform {
namespace fs = std::filesystem;

std::string canonicalPath(std::string_view path) {
    std::error_code error;
    fs::path input{std::string(path)};
    if (input.empty()) input = ".";
    // "." and ".." go first, as written: "link/.." is the folder holding the link, not the
    // parent of the link's target. Then every link on the part that exists is resolved.
    const fs::path standard = (input.is_absolute() ? input : fs::current_path(error) / input).lexically_normal();
    fs::path resolved = fs::weakly_canonical(standard, error);
    if (error) resolved = standard;
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace vorlane::platform
