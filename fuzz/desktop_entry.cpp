// Any bytes as a desktop entry, and as an Exec value on their own: no crash; the program index
// lies inside the arguments; and arguments written back in double quotes (escaping the four
// characters that need it) read back as the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/apps/DesktopEntry.h"
#include "engine/apps/Executables.h"

namespace {

std::string quoted(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line.push_back(' ');
        line.push_back('"');
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') line.push_back('\\');
            line.push_back(c);
        }
        line.push_back('"');
    }
    return line;
}

void checkExec(std::string_view exec) {
    const auto arguments = vorlane::DesktopEntry::execArguments(exec);
    if (!arguments) return;
    if (const auto index = vorlane::Executables::programIndex(*arguments); index && *index >= arguments->size())
        std::abort();
    if (vorlane::DesktopEntry::execArguments(quoted(*arguments)) != arguments) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto entry = vorlane::DesktopEntry::parse(text); entry && entry->exec) checkExec(*entry->exec);
    checkExec(text);
    return 0;
}
