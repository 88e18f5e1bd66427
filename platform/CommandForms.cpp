#include "platform/CommandForms.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vorlane::platform::CommandForms {
namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kStandardInput = "-";

// Long options of each family that take the next word as their value, and those that end the
// command line with code or a module rather than a file.
constexpr std::array<std::string_view, 1> kPythonValues = {"--check-hash-based-pycs"};
constexpr std::array<std::string_view, 5> kRubyValues = {"--encoding", "--external-encoding", "--internal-encoding",
                                                         "--enable", "--disable"};
constexpr std::array<std::string_view, 8> kNodeValues = {"--require",    "--import", "--loader", "--experimental-loader",
                                                         "--conditions", "--input-type", "--title", "--env-file"};
constexpr std::array<std::string_view, 2> kNodeNoFile = {"--eval", "--print"};
constexpr std::array<std::string_view, 2> kShellValues = {"--rcfile", "--init-file"};
constexpr std::array<std::string_view, 13> kJavaValues = {
    "-cp",           "-classpath",      "--class-path",  "-p",           "--module-path", "--upgrade-module-path",
    "--add-modules", "--limit-modules", "--add-exports", "--add-opens",  "--add-reads",   "--patch-module",
    "--source"};
constexpr std::array<std::string_view, 2> kJavaNoFile = {"-m", "--module"};
constexpr std::array<std::string_view, 7> kLoaderValues = {"--library-path", "--inhibit-rpath", "--audit", "--preload",
                                                           "--argv0", "--glibc-hwcaps-prepend", "--glibc-hwcaps-mask"};
constexpr std::array<std::string_view, 4> kEnvValues = {"-u", "--unset", "-C", "--chdir"};
constexpr std::string_view kJar = "-jar";
constexpr std::string_view kJavaSource = ".java";
constexpr std::array<std::string_view, 2> kEnvSplit = {"-S", "--split-string"};
constexpr char kShellCommand = 'c';
constexpr char kShellStandardInput = 's';

constexpr Form form(std::string_view name, Runs runs, Syntax syntax, std::string_view value = {},
                    std::string_view glued = {}, std::string_view digits = {}, std::string_view noFile = {},
                    Words values = {}, Words noFileWords = {}) {
    return Form{name, runs, syntax, value, glued, digits, noFile, values, noFileWords};
}

// python: -W and -X take a value, -c code and -m a module end the options.
constexpr Form kPython = form("python", Runs::script, Syntax::shortOptions, "WX", "", "", "cm", kPythonValues);
// perl's -0 and -l take octal digits, -i an extension, -M a module, -x a folder: glued.
constexpr Form kPerl = form("perl", Runs::script, Syntax::shortOptions, "I", "CdDFimMx", "0l", "eE");
constexpr Form kRuby = form("ruby", Runs::script, Syntax::shortOptions, "ICEr", "FKWx", "0T", "e", kRubyValues);
constexpr Form kNode = form("node", Runs::script, Syntax::shortOptions, "rC", "", "", "ep", kNodeValues, kNodeNoFile);
constexpr Form kShell(std::string_view name) { return form(name, Runs::script, Syntax::shell, "oO", "", "", "", kShellValues); }
constexpr Form kLoader(std::string_view name) { return form(name, Runs::program, Syntax::loader, "", "", "", "", kLoaderValues); }

constexpr std::array kForms = {
    kPython,
    form("pypy", Runs::script, Syntax::shortOptions, "WX", "", "", "cm", kPythonValues),
    kPerl,
    kRuby,
    kNode,
    form("nodejs", Runs::script, Syntax::shortOptions, "rC", "", "", "ep", kNodeValues, kNodeNoFile),
    kShell("sh"),
    kShell("bash"),
    kShell("rbash"),
    kShell("dash"),
    kShell("ash"),
    kShell("zsh"),
    kShell("ksh"),
    kShell("mksh"),
    kShell("yash"),
    form("java", Runs::script, Syntax::java, "", "", "", "", kJavaValues, kJavaNoFile),
    kLoader("ld-linux-x86-64.so"),
    kLoader("ld-linux.so"),
    kLoader("ld-linux-aarch64.so"),
    kLoader("ld-linux-armhf.so"),
    kLoader("ld-linux-riscv64-lp64d.so"),
    kLoader("ld-linux-x32.so"),
    kLoader("ld64.so"),
    kLoader("ld.so"),
    kLoader("ld-musl-x86_64.so"),
    kLoader("ld-musl-aarch64.so"),
    kLoader("ld-musl-i386.so"),
    kLoader("ld-musl-armhf.so"),
    form("env", Runs::launcher, Syntax::env, "", "", "", "", kEnvValues),
    form("busybox", Runs::script, Syntax::multiCall),
};

// Every form within the limits the kernel programs' table holds.
constexpr bool withinLimits(const Form& form) {
    auto wordsFit = [](Words words) {
        for (const auto word : words)
            if (word.size() > kLongestWord) return false;
        return true;
    };
    auto ascii = [](std::string_view letters) {
        for (const char letter : letters)
            if (static_cast<unsigned char>(letter) >= 0x80) return false;
        return true;
    };
    return form.name.size() <= kLongestName && form.valueWords.size() <= kMostValueWords &&
           form.noFileWords.size() <= kMostNoFileWords && wordsFit(form.valueWords) && wordsFit(form.noFileWords) &&
           ascii(form.valueLetters) && ascii(form.gluedLetters) && ascii(form.digitLetters) && ascii(form.noFileLetters);
}
constexpr bool allWithinLimits() {
    for (const auto& form : kForms)
        if (!withinLimits(form)) return false;
    return true;
}
static_assert(allWithinLimits(), "a command form does not fit the kernel programs' table of forms");

bool contains(Words words, std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); }
bool contains(std::string_view letters, char letter) { return letters.find(letter) != std::string_view::npos; }

// A long option "--name=value" or "--name": its name.
std::string_view optionName(std::string_view word) { return word.substr(0, word.find('=')); }

// How many characters at `at` are an option's number: octal digits, or "x" and hex digits.
std::size_t digitsAt(std::string_view word, std::size_t at) {
    std::size_t end = at;
    if (end < word.size() && word[end] == 'x') {
        ++end;
        while (end < word.size() && std::isxdigit(static_cast<unsigned char>(word[end]))) ++end;
        return end - at;
    }
    while (end < word.size() && word[end] >= '0' && word[end] <= '7') ++end;
    return end - at;
}

Named fileAt(const std::vector<std::string>& arguments, std::size_t at) {
    if (at >= arguments.size()) return {};
    return Named{Named::Kind::file, arguments[at], {}};
}

Named shortOptions(const Form& form, const std::vector<std::string>& arguments) {
    const bool shell = form.syntax == Syntax::shell;
    bool command = false;
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string_view word = arguments[at];
        if (word == kEndOfOptions) {
            ++at;
            if (command) return at < arguments.size() ? Named{Named::Kind::command, arguments[at], {}} : Named{};
            return fileAt(arguments, at);
        }
        if (word == kStandardInput) return {};
        const bool minus = word.size() > 1 && word.front() == '-';
        const bool plus = shell && word.size() > 1 && word.front() == '+';
        if (!minus && !plus) {
            if (command) return Named{Named::Kind::command, std::string(word), {}};
            return fileAt(arguments, at);
        }
        if (word.starts_with("--")) {
            const auto name = optionName(word);
            if (contains(form.noFileWords, name)) return {};
            if (contains(form.valueWords, name) && name.size() == word.size()) ++at;
            continue;
        }
        // A group of letters: a letter that takes a value takes the rest of the word, or the
        // next word when it ends the group.
        for (std::size_t i = 1; i < word.size(); ++i) {
            const char letter = word[i];
            if (contains(form.noFileLetters, letter)) return {};
            if (contains(form.gluedLetters, letter)) break;
            if (contains(form.digitLetters, letter)) {
                i += digitsAt(word, i + 1);
                continue;
            }
            if (contains(form.valueLetters, letter)) {
                if (i + 1 == word.size()) ++at;
                break;
            }
            if (shell && letter == kShellCommand && minus) command = true;
            if (shell && letter == kShellStandardInput && minus) return {};
        }
    }
    return {};
}

Named java(const Form& form, const std::vector<std::string>& arguments) {
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string_view word = arguments[at];
        if (word == kJar) return fileAt(arguments, at + 1);
        if (contains(form.noFileWords, optionName(word))) return {};
        if (contains(form.valueWords, word)) {
            ++at;
            continue;
        }
        if (word.starts_with('-')) continue;
        // A class name runs no file of its own; a source file is run as a program.
        if (word.ends_with(kJavaSource)) return fileAt(arguments, at);
        return {};
    }
    return {};
}

// The program a loader is given, with its own command line.
Named programAt(const std::vector<std::string>& arguments, std::size_t at) {
    if (at >= arguments.size()) return {};
    return Named{Named::Kind::file, arguments[at], {arguments.begin() + static_cast<long>(at), arguments.end()}};
}

Named loader(const Form& form, const std::vector<std::string>& arguments) {
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string_view word = arguments[at];
        if (word == kEndOfOptions) return programAt(arguments, at + 1);
        if (!word.starts_with("--")) return programAt(arguments, at);
        if (contains(form.valueWords, word)) ++at;
    }
    return {};
}

std::string_view fileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// busybox APPLET ARGUMENTS (busybox takes the applet's file name), or ARGUMENTS of a link named
// as the applet; the applet's form reads its arguments.
Named multiCall(const Form& form, const std::vector<std::string>& arguments) {
    const std::size_t first = baseName(fileName(arguments.front())) == form.name ? 1 : 0;
    if (first >= arguments.size()) return {};
    const auto* applet = formOf(fileName(arguments[first]));
    if (!applet || applet->syntax == Syntax::multiCall) return {};
    return named(*applet, {arguments.begin() + static_cast<long>(first), arguments.end()});
}

bool isAssignment(std::string_view word) {
    const auto equals = word.find('=');
    return equals != std::string_view::npos && equals > 0 && word.front() != '-';
}

// Splits env's -S string at blanks, as env does (its quotes and escapes aside).
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const auto end = std::min(text.find_first_of(" \t", start), text.size());
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

Named env(const Form& form, const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
    std::size_t at = 1;
    for (; at < arguments.size(); ++at) {
        const std::string_view word = arguments[at];
        if (word == kEndOfOptions) {
            ++at;
            break;
        }
        if (isAssignment(word)) continue;
        if (word == kStandardInput) continue;
        if (!word.starts_with('-')) break;
        if (contains(kEnvSplit, optionName(word)) || (word.starts_with("-S") && word.size() > 2)) {
            std::string_view text;
            if (word.starts_with("--")) {
                const auto equals = word.find('=');
                text = equals == std::string_view::npos ? (++at < arguments.size() ? arguments[at] : "")
                                                        : word.substr(equals + 1);
            } else {
                text = word.size() > 2 ? word.substr(2) : (++at < arguments.size() ? std::string_view(arguments[at]) : "");
            }
            for (auto& split : splitWords(text)) command.push_back(std::move(split));
            continue;
        }
        if (contains(form.valueWords, word)) ++at;
    }
    // Words from a -S string come first: the program may be among them.
    std::size_t first = 0;
    while (first < command.size() && isAssignment(command[first])) ++first;
    command.erase(command.begin(), command.begin() + static_cast<long>(first));
    if (command.empty()) {
        while (at < arguments.size() && isAssignment(arguments[at])) ++at;
    }
    command.insert(command.end(), arguments.begin() + static_cast<long>(std::min(at, arguments.size())), arguments.end());
    if (command.empty()) return {};
    return Named{Named::Kind::program, {}, std::move(command)};
}

}  // namespace

std::span<const Form> all() { return kForms; }

std::string baseName(std::string_view fileName) {
    const auto end = fileName.find_last_not_of("0123456789.");
    return std::string(end == std::string_view::npos ? std::string_view() : fileName.substr(0, end + 1));
}

const Form* formOf(std::string_view fileName) {
    const std::string base = baseName(fileName);
    for (const auto& form : kForms)
        if (form.name == base) return &form;
    return nullptr;
}

Named named(const Form& form, const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {};
    switch (form.syntax) {
    case Syntax::shortOptions:
    case Syntax::shell:
        return shortOptions(form, arguments);
    case Syntax::java:
        return java(form, arguments);
    case Syntax::loader:
        return loader(form, arguments);
    case Syntax::env:
        return env(form, arguments);
    case Syntax::multiCall:
        return multiCall(form, arguments);
    }
    return {};
}

bool loadable(const Form& form) { return form.runs == Runs::script && form.syntax != Syntax::multiCall; }

std::optional<Named> throughLoader(const Named& loaded) {
    if (loaded.kind != Named::Kind::file || loaded.arguments.empty()) return std::nullopt;
    const auto* form = formOf(fileName(loaded.text));
    if (!form || !loadable(*form)) return std::nullopt;
    return named(*form, loaded.arguments);
}

}  // namespace vorlane::platform::CommandForms
