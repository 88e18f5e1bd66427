#pragma once
// The programs that run another file named on their command line, and how each names it: the
// interpreters (python, perl, ruby, node, the shells, java), the dynamic loaders, the programs
// that start another program (env), and busybox, whose applets include a shell. One table, read
// wherever a command line is asked which app it is: the app picker reads Exec lines and wrapper
// scripts through it, the daemon the arguments of running processes, and the kernel programs
// get each form's options from it to read an exec's arguments the same way (the limits below are
// what their table holds: a form beyond them does not build). Nothing here touches the file
// system.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform::CommandForms {

// What a program of a form does with what its command line names.
enum class Runs {
    script,    // interprets the file: the file is the app (a script, a jar)
    program,   // loads the program and runs it in its own process (a dynamic loader)
    launcher,  // starts the program in its place (env): the program's own form decides
};

// How a form's options are written.
enum class Syntax {
    shortOptions,  // "-abc" letters, some taking a value glued or as the next word (getopt)
    shell,         // as shortOptions, also "+o"; with "-c" the first word is a command line
    java,          // "-name" words; "-jar FILE"; a class name or a source file after them
    loader,        // "--name" words only; the program after them
    env,           // "-i", "-u NAME", "-S STRING", NAME=VALUE words; the program after them
    multiCall,     // one program of many names (busybox): the applet is its first argument where
                   // it is called by its own name, else the name it is called by; the applet's
                   // own form reads the rest
};

struct Form {
    std::string_view name;  // the program's file name without its version ("python3.11": python)
    Runs runs;
    Syntax syntax;
    std::string_view valueLetters;    // short options taking a value, glued or the next word
    std::string_view gluedLetters;    // short options taking the rest of their word, if any
    std::string_view digitLetters;    // short options taking the digits that follow them, if any
    std::string_view noFileLetters;   // short options whose value is code or a module: no file
    std::span<const std::string_view> valueWords;   // long options taking the next word
    std::span<const std::string_view> noFileWords;  // long options naming no file (code, a module)
};

// The most of each that a form holds: its name's length (without the version), its long
// options taking a value and naming no file, the length of an option.
inline constexpr std::size_t kLongestName = 31;
inline constexpr std::size_t kMostValueWords = 16;
inline constexpr std::size_t kMostNoFileWords = 4;
inline constexpr std::size_t kLongestWord = 63;

// What a command line names.
struct Named {
    enum class Kind {
        none,     // no file: code given inline, a module, the standard input, or nothing
        file,     // `text` names the file that is run (a script, a jar, a loaded program; for
                  // a loaded program, `arguments` is its own command line)
        command,  // `text` is a shell command line (sh -c)
        program,  // `arguments` are the command line of a program started in its place
    };
    Kind kind = Kind::none;
    std::string text;
    std::vector<std::string> arguments;
    friend bool operator==(const Named&, const Named&) = default;
};

// The table itself.
std::span<const Form> all();

// A program's file name as the table knows it: without the version at its end (its last
// digits and dots: "python3.11" is "python", "ld-linux-x86-64.so.2" is "ld-linux-x86-64.so").
std::string baseName(std::string_view fileName);

// The form of the program whose file is named `fileName` (a file name, not a path); absent for
// a program of no form.
const Form* formOf(std::string_view fileName);

// What the command line names; `arguments` begin with the program's own name.
Named named(const Form& form, const std::vector<std::string>& arguments);

// Whether a program of this form may be what a dynamic loader is given, and then reads its own
// command line for the file it runs (`ld-linux-x86-64.so.2 /usr/bin/python3 main.py`): an
// interpreter, not another loader, launcher or multi-call program.
bool loadable(const Form& form);

// For what a dynamic loader's command line names (`loaded`: a program, with its command line):
// what that program's own command line names, where it is of a loadable form; absent for a
// program of no such form.
std::optional<Named> throughLoader(const Named& loaded);

}  // namespace vorlane::platform::CommandForms
