#include "engine/apps/DesktopEntry.h"

namespace vorlane {
namespace {

constexpr std::string_view kMainGroup = "[Desktop Entry]";
constexpr std::string_view kExtension = ".desktop";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string unescapeString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
        case 's': out.push_back(' '); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        default:  // not a string escape: left for the Exec quoting rules
            out.push_back('\\');
            out.push_back(value[i]);
        }
    }
    return out;
}

bool isFieldCode(char c) { return std::string_view("fFuUdDnNickvm").find(c) != std::string_view::npos; }

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view contents) {
    DesktopEntry entry;
    bool inMainGroup = false;
    bool sawGroup = false;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (!sawGroup && line != kMainGroup) return std::nullopt;
            inMainGroup = !sawGroup;
            sawGroup = true;
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, equals));
        const auto value = trim(line.substr(equals + 1));
        if (key == "Name" && !entry.name) entry.name = unescapeString(value);
        if (key == "Exec" && !entry.exec) entry.exec = unescapeString(value);
        if (key == "Type" && !entry.type) entry.type = unescapeString(value);
        if (key == "Icon" && !entry.icon) entry.icon = unescapeString(value);
        if (key == "Path" && !entry.path) entry.path = unescapeString(value);
        // Booleans are "true" or "false"; anything else leaves the default.
        if (key == "NoDisplay") entry.noDisplay = value == "true";
        if (key == "Hidden") entry.hidden = value == "true";
    }
    if (!sawGroup) return std::nullopt;
    return entry;
}

std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ' || exec[i] == '\t') {
            ++i;
            continue;
        }
        std::string argument;
        bool quoted = false;
        bool onlyFieldCode = false;
        if (exec[i] == '"') {
            quoted = true;
            ++i;
            for (;; ++i) {
                if (i == exec.size()) return std::nullopt;  // no closing quote
                if (exec[i] == '"') {
                    ++i;
                    break;
                }
                if (exec[i] == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
                    ++i;
                argument.push_back(exec[i]);
            }
            if (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') return std::nullopt;
        } else {
            for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) {
                if (exec[i] == '"') return std::nullopt;  // quotes must enclose whole arguments
                if (exec[i] == '%' && i + 1 < exec.size()) {
                    if (exec[i + 1] == '%') {
                        argument.push_back('%');
                        ++i;
                        continue;
                    }
                    if (isFieldCode(exec[i + 1])) {
                        // A field code stands for files, URLs or icon arguments of a launch:
                        // none of them is part of the program.
                        onlyFieldCode = argument.empty() && (i + 2 >= exec.size() || exec[i + 2] == ' ' || exec[i + 2] == '\t');
                        ++i;
                        continue;
                    }
                }
                argument.push_back(exec[i]);
            }
        }
        if (quoted || !onlyFieldCode) arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string DesktopEntry::fileID(const std::filesystem::path& file) {
    std::string id;
    const std::filesystem::path parent = file.parent_path();
    std::vector<std::string> below;
    bool found = false;
    for (auto it = parent; !it.empty() && it != it.root_path(); it = it.parent_path()) {
        if (it.filename() == "applications") {
            found = true;
            break;
        }
        below.insert(below.begin(), it.filename().string());
    }
    if (found)
        for (const auto& part : below) id += part + "-";
    std::string name = file.filename().string();
    if (name.ends_with(kExtension)) name.resize(name.size() - kExtension.size());
    return id + name;
}

}  // namespace vorlane
