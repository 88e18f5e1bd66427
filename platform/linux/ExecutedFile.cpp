#include "platform/linux/ExecutedFile.h"

#include "platform/CommandForms.h"

namespace vorlane::platform::ExecutedFile {
namespace {

std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<Named> namedByArguments(const ProcessView& view, const std::string& executablePath,
                                      const std::vector<std::string>& arguments) {
    const auto* form = CommandForms::formOf(baseName(executablePath));
    // A program that starts another in its place (env) is that other program once it has.
    if (!form || form->runs == CommandForms::Runs::launcher || arguments.empty()) return std::nullopt;
    const auto named = CommandForms::named(*form, arguments);
    if (named.kind != CommandForms::Named::Kind::file) return std::nullopt;
    auto file = view.resolve(named.text);
    if (!file || !file->regular) return std::nullopt;
    return Named{std::move(*file), form->runs == CommandForms::Runs::program};
}

std::optional<Named> of(const ProcessView& view, const std::string& executablePath, const FileKey& executable) {
    // The exec name leads to another file than the program: a script the kernel ran through
    // its interpreter.
    if (const auto name = view.execName()) {
        if (auto file = view.resolve(*name); file && file->regular && file->key != executable)
            return Named{std::move(*file), false};
    }
    return namedByArguments(view, executablePath, view.arguments());
}

}  // namespace vorlane::platform::ExecutedFile
