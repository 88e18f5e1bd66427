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
                                      const std::vector<std::string>& arguments, bool relativeNames) {
    const auto* form = CommandForms::formOf(baseName(executablePath));
    // A program that starts another in its place (env) is that other program once it has.
    if (!form || form->runs == CommandForms::Runs::launcher || arguments.empty()) return std::nullopt;
    const auto resolved = [&](const std::string& name) -> std::optional<ResolvedFile> {
        if (name.empty() || (name.front() != '/' && !relativeNames)) return std::nullopt;
        auto file = view.resolve(name);
        if (!file || !file->regular) return std::nullopt;
        return file;
    };
    const auto named = CommandForms::named(*form, arguments);
    if (named.kind != CommandForms::Named::Kind::file) return std::nullopt;
    auto file = resolved(named.text);
    // A loader given an interpreter runs the file that interpreter is given.
    if (const auto inner = CommandForms::throughLoader(named); inner && inner->kind == CommandForms::Named::Kind::file)
        if (auto script = resolved(inner->text)) return Named{std::move(*script), false, std::move(file)};
    if (!file) return std::nullopt;
    return Named{std::move(*file), form->runs == CommandForms::Runs::program, std::nullopt};
}

std::optional<Named> of(const ProcessView& view, const std::string& executablePath, const FileKey& executable) {
    // The exec name leads to another file than the program: a script the kernel ran through
    // its interpreter.
    if (const auto name = view.execName()) {
        if (auto file = view.resolve(*name); file && file->regular && file->key != executable)
            return Named{std::move(*file), false, std::nullopt};
    }
    return namedByArguments(view, executablePath, view.arguments());
}

}  // namespace vorlane::platform::ExecutedFile
