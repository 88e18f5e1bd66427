#include "engine/apps/WrapperScript.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/apps/Executables.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

constexpr std::uintmax_t kMaximumScriptSize = 256 * 1024;
constexpr std::array<std::string_view, 3> kShells = {"sh", "bash", "dash"};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isShell(std::string_view program) {
    const auto slash = program.rfind('/');
    const auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    for (const auto shell : kShells)
        if (name == shell) return true;
    return false;
}

// "#!/bin/sh", "#! /bin/bash -e" or "#!/usr/bin/env bash".
bool hasShellInterpreter(std::string_view firstLine) {
    if (!firstLine.starts_with("#!")) return false;
    std::string_view rest = trim(firstLine.substr(2));
    const auto space = rest.find_first_of(" \t");
    const auto program = rest.substr(0, space);
    if (isShell(program)) return true;
    if (program != "/usr/bin/env" || space == std::string_view::npos) return false;
    rest = trim(rest.substr(space));
    return isShell(rest.substr(0, rest.find_first_of(" \t")));
}

// One shell word with its quotes removed; `literal` is false when it holds an expansion that
// cannot be resolved from the variables given.
struct Word {
    std::string text;
    bool literal = true;
};

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Splits a simple command line into words, expanding $NAME and ${NAME} from `variables`.
std::vector<Word> words(std::string_view line, const std::map<std::string, std::string>& variables) {
    std::vector<Word> out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '#' || line[i] == ';' || line[i] == '&' || line[i] == '|') break;
        Word word;
        char quote = 0;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (!quote && (c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|')) break;
            if (quote == '\'') {
                if (c == '\'') quote = 0;
                else word.text.push_back(c);
                continue;
            }
            if (c == '"') {
                quote = quote ? 0 : '"';
                continue;
            }
            if (!quote && c == '\'') {
                quote = '\'';
                continue;
            }
            if (c == '\\' && i + 1 < line.size()) {
                word.text.push_back(line[++i]);
                continue;
            }
            if (c == '`') word.literal = false;
            if (c == '$') {
                const bool braced = i + 1 < line.size() && line[i + 1] == '{';
                std::size_t start = i + (braced ? 2 : 1);
                std::size_t end = start;
                while (end < line.size() && isNameCharacter(line[end])) ++end;
                const auto name = std::string(line.substr(start, end - start));
                const bool closed = !braced || (end < line.size() && line[end] == '}');
                const auto found = variables.find(name);
                if (name.empty() || !closed || found == variables.end()) {
                    word.literal = false;
                    word.text.push_back(c);
                    continue;
                }
                word.text += found->second;
                i = braced ? end : end - 1;
                continue;
            }
            word.text.push_back(c);
        }
        if (quote) word.literal = false;
        out.push_back(std::move(word));
    }
    return out;
}

}  // namespace

std::vector<std::vector<std::string>> wrapperCommands(std::string_view script) {
    std::vector<std::vector<std::string>> targets;
    // One line at a time, the last one with or without a line feed.
    auto nextLine = [&script](std::string_view& line) {
        if (script.empty()) return false;
        const auto end = script.find('\n');
        line = script.substr(0, end);
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || !hasShellInterpreter(trim(line))) return targets;

    std::map<std::string, std::string> variables;
    while (nextLine(line)) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.starts_with("export ")) text = trim(text.substr(7));
        // NAME=literal: remembered for the exec line.
        if (const auto equals = text.find('='); equals != std::string_view::npos && equals > 0 &&
                                               std::all_of(text.begin(), text.begin() + static_cast<long>(equals), isNameCharacter)) {
            const auto value = words(text.substr(equals + 1), variables);
            if (value.size() == 1 && value[0].literal)
                variables[std::string(text.substr(0, equals))] = value[0].text;
            else if (value.empty())
                variables[std::string(text.substr(0, equals))] = "";
            else
                variables.erase(std::string(text.substr(0, equals)));
            continue;
        }
        if (!text.starts_with("exec ") && !text.starts_with("exec\t")) continue;
        const auto command = words(text, variables);
        std::size_t at = 1;
        // exec's own options: -a NAME, -c, -l, -cl
        while (at < command.size() && command[at].text.starts_with('-')) {
            if (command[at].text == "-a") ++at;
            ++at;
        }
        if (at >= command.size() || !command[at].literal) continue;
        if (!command[at].text.starts_with('/')) continue;
        std::vector<std::string> words;
        for (; at < command.size(); ++at)
            if (command[at].literal) words.push_back(command[at].text);
        targets.push_back(std::move(words));
    }
    return targets;
}

std::vector<std::string> wrapperTargets(std::string_view script) {
    std::vector<std::string> programs;
    for (auto& command : wrapperCommands(script)) programs.push_back(std::move(command.front()));
    return programs;
}

std::vector<std::vector<std::string>> shellCommands(std::string_view line) {
    std::vector<std::vector<std::string>> commands;
    const std::map<std::string, std::string> none;
    while (!line.empty()) {
        // The words up to the next separator (words() stops there), then past the separator.
        std::vector<std::string> literal;
        for (auto& word : words(line, none))
            if (word.literal) literal.push_back(std::move(word.text));
        if (!literal.empty()) commands.push_back(std::move(literal));
        // Past the first separator outside quotes.
        char quote = 0;
        std::size_t at = 0;
        for (; at < line.size(); ++at) {
            const char c = line[at];
            if (quote) {
                if (c == quote) quote = 0;
                else if (c == '\\' && quote == '"') ++at;
                continue;
            }
            if (c == '\'' || c == '"') quote = c;
            else if (c == '\\') ++at;
            else if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '#') break;
        }
        if (at < line.size() && line[at] == '#') break;
        while (at < line.size() && (line[at] == ';' || line[at] == '&' || line[at] == '|' || line[at] == '\n')) ++at;
        line.remove_prefix(std::min(at, line.size()));
    }
    return commands;
}

std::optional<std::vector<std::string>> wrapperCommand(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaximumScriptSize) return std::nullopt;
    std::string script;
    try {
        script = platform::readFile(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    for (auto& command : wrapperCommands(script))
        if (Executables::isExecutableFile(command.front())) return std::move(command);
    return std::nullopt;
}

std::optional<std::string> wrapperTarget(const std::string& path) {
    auto command = wrapperCommand(path);
    if (!command) return std::nullopt;
    return std::move(command->front());
}

}  // namespace vorlane
