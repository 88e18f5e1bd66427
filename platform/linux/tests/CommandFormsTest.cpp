// The table of command forms: which program a file name stands for, and what each command line
// names (a file, a shell command line, another program, or nothing), read as the programs
// themselves read their options.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/CommandForms.h"

namespace vorlane::platform {
namespace {

using CommandForms::Named;
using CommandLine = std::vector<std::string>;

Named file(std::string text) { return Named{Named::Kind::file, std::move(text), {}}; }
Named command(std::string text) { return Named{Named::Kind::command, std::move(text), {}}; }
Named program(CommandLine arguments) { return Named{Named::Kind::program, {}, std::move(arguments)}; }
// A program a loader is given, with its own command line.
Named loaded(CommandLine arguments) { return Named{Named::Kind::file, arguments.front(), std::move(arguments)}; }
const Named kNone{};

TEST(CommandFormsTest, AProgramIsKnownByItsFileNameWithoutItsVersion) {
    struct Case {
        const char* file;
        const char* form;  // empty: none
    };
    for (const auto& c : {Case{"python3.11", "python"}, Case{"python3", "python"}, Case{"python", "python"},
                          Case{"pypy3", "pypy"}, Case{"perl5.36.0", "perl"}, Case{"ruby3.1", "ruby"},
                          Case{"nodejs", "nodejs"}, Case{"node", "node"}, Case{"dash", "dash"}, Case{"ksh93", "ksh"},
                          Case{"java", "java"}, Case{"ld-linux-x86-64.so.2", "ld-linux-x86-64.so"},
                          Case{"ld-musl-x86_64.so.1", "ld-musl-x86_64.so"}, Case{"ld.so", "ld.so"}, Case{"env", "env"},
                          Case{"busybox", "busybox"},
                          Case{"python3-config", ""}, Case{"curl", ""}, Case{"3.11", ""}, Case{"", ""}}) {
        const auto* form = CommandForms::formOf(c.file);
        EXPECT_EQ(form ? std::string(form->name) : std::string(), c.form) << c.file;
    }
}

TEST(CommandFormsTest, EachCommandLineNamesWhatItsProgramRuns) {
    struct Case {
        CommandLine arguments;
        Named named;
    };
    const Case cases[] = {
        // python: a script, after options with and without values; code and modules name none.
        {{"python3", "/opt/app/main.py", "--flag"}, file("/opt/app/main.py")},
        {{"python3", "-u", "-X", "dev", "-W", "ignore", "main.py"}, file("main.py")},
        {{"python3", "-Wignore", "-uB", "../App/run.py"}, file("../App/run.py")},
        {{"python3", "--check-hash-based-pycs", "always", "main.py"}, file("main.py")},
        {{"python3", "--", "-odd.py"}, file("-odd.py")},
        {{"python3", "-c", "import app", "/opt/app/main.py"}, kNone},
        {{"python3", "-uc", "import app"}, kNone},
        {{"python3", "-m", "app", "/opt/app/main.py"}, kNone},
        {{"python3", "-mapp"}, kNone},
        {{"python3", "-"}, kNone},
        {{"python3"}, kNone},
        {{"python3", "-u"}, kNone},
        // perl: -e code; -l and -0 take digits, -I a folder, -M a module.
        {{"perl", "-w", "/opt/app/tool.pl"}, file("/opt/app/tool.pl")},
        {{"perl", "-I", "/opt/app/lib", "-MData::Dumper", "tool.pl"}, file("tool.pl")},
        {{"perl", "-le", "print 1"}, kNone},
        {{"perl", "-0777", "-ne", "print"}, kNone},
        {{"perl", "-l012", "tool.pl"}, file("tool.pl")},
        {{"perl", "-i.bak", "-pe", "s/a/b/"}, kNone},
        // ruby and node.
        {{"ruby", "-I", "lib", "-W:no-deprecated", "app.rb"}, file("app.rb")},
        {{"ruby", "-e", "puts 1"}, kNone},
        {{"node", "--require", "./setup", "--inspect=9229", "app.js"}, file("app.js")},
        {{"nodejs", "-r", "./setup", "app.js"}, file("app.js")},
        {{"node", "--eval=1+1"}, kNone},
        {{"node", "-p", "1"}, kNone},
        // The shells: a script, or with -c a command line (the first word after the options).
        {{"sh", "/opt/app/run.sh", "x"}, file("/opt/app/run.sh")},
        {{"bash", "-e", "-o", "pipefail", "run.sh"}, file("run.sh")},
        {{"bash", "--login", "--rcfile", "/etc/x", "run.sh"}, file("run.sh")},
        {{"sh", "-c", "exec /opt/app/bin/app \"$@\"", "app"}, command("exec /opt/app/bin/app \"$@\"")},
        {{"dash", "-ec", "cd /opt/app && ./run"}, command("cd /opt/app && ./run")},
        {{"bash", "+o", "posix", "-c", "x"}, command("x")},
        {{"bash", "-s", "x"}, kNone},
        {{"bash", "-i"}, kNone},
        {{"sh", "-c"}, kNone},
        // java: the jar; a class names no file, a source file is run.
        {{"java", "-jar", "/opt/app/app.jar", "x"}, file("/opt/app/app.jar")},
        {{"java", "-Xmx1g", "-cp", "lib/*", "-Dx=y", "-jar", "app.jar"}, file("app.jar")},
        {{"java", "-cp", "app.jar", "com.example.Main"}, kNone},
        {{"java", "-m", "app/com.example.Main"}, kNone},
        {{"java", "Hello.java"}, file("Hello.java")},
        // The dynamic loader: the program after its own options, however many.
        {{"ld-linux-x86-64.so.2", "/opt/app/app", "--flag"}, loaded({"/opt/app/app", "--flag"})},
        {{"ld-linux-x86-64.so.2", "--library-path", "/opt/app/lib", "--inhibit-cache", "--preload", "libx.so", "--audit",
          "liba.so", "--argv0", "renamed", "bin/app", "x"},
         loaded({"bin/app", "x"})},
        {{"ld.so", "--", "--odd-name"}, loaded({"--odd-name"})},
        {{"ld.so", "--list"}, kNone},
        // busybox: its applet by its first argument, or by the name it is called by.
        {{"busybox", "sh", "/opt/app/run.sh"}, file("/opt/app/run.sh")},
        {{"/bin/busybox", "ash", "-e", "run.sh"}, file("run.sh")},
        {{"/usr/bin/busybox", "sh", "-c", "exec /opt/app/bin/app"}, command("exec /opt/app/bin/app")},
        {{"busybox", "/bin/sh", "run.sh"}, file("run.sh")},
        {{"busybox", "env", "python3", "main.py"}, program({"python3", "main.py"})},
        {{"busybox", "wget", "http://example.test/"}, kNone},
        {{"busybox", "busybox", "sh", "run.sh"}, kNone},
        {{"busybox"}, kNone},
        // env: the program it starts in its place, with that program's own arguments.
        {{"env", "A=1", "python3", "/opt/app/main.py"}, program({"python3", "/opt/app/main.py"})},
        {{"env", "-i", "-u", "HOME", "--", "python3", "main.py"}, program({"python3", "main.py"})},
        {{"env", "-S", "python3 -u", "/opt/app/run"}, program({"python3", "-u", "/opt/app/run"})},
        {{"env", "--split-string=A=1 python3", "/opt/app/run"}, program({"python3", "/opt/app/run"})},
        // A "#!/usr/bin/env -S python3 -u" line: the kernel gives env the rest of the line as one word.
        {{"env", "-S python3 -u", "/opt/app/run"}, program({"python3", "-u", "/opt/app/run"})},
        {{"env", "A=1"}, kNone},
    };
    for (const auto& c : cases) {
        const auto* form = CommandForms::formOf(std::filesystem::path(c.arguments.front()).filename().string());
        ASSERT_NE(form, nullptr) << c.arguments.front();
        const auto named = CommandForms::named(*form, c.arguments);
        std::string line;
        for (const auto& argument : c.arguments) line += argument + " ";
        EXPECT_EQ(named.kind, c.named.kind) << line;
        EXPECT_EQ(named.text, c.named.text) << line;
        EXPECT_EQ(named.arguments, c.named.arguments) << line;
    }
}

// busybox called through a link named as its applet is known by its own file (the one the link
// leads to); the name it was called by is the applet.
TEST(CommandFormsTest, BusyboxCalledThroughALinkRunsTheAppletOfThatName) {
    const auto& busybox = *CommandForms::formOf("busybox");
    EXPECT_EQ(CommandForms::named(busybox, {"sh", "-x", "/opt/app/run.sh"}), file("/opt/app/run.sh"));
    EXPECT_EQ(CommandForms::named(busybox, {"/bin/ash", "run.sh"}), file("run.sh"));
    EXPECT_EQ(CommandForms::named(busybox, {"/bin/ash", "-c", "x"}), command("x"));
    EXPECT_EQ(CommandForms::named(busybox, {"/bin/wget", "http://example.test/"}), kNone);
}

// A loader given an interpreter: the interpreter reads its own command line for the file it runs;
// a loader given any other program (or another loader, or a launcher) names that program only.
TEST(CommandFormsTest, ALoaderGivenAnInterpreterRunsTheFileTheInterpreterIsGiven) {
    struct Case {
        CommandLine arguments;
        std::optional<Named> inner;  // absent: the loaded program is no interpreter
    };
    const Case cases[] = {
        {{"ld-linux-x86-64.so.2", "/usr/bin/python3", "main.py"}, file("main.py")},
        {{"ld-linux-x86-64.so.2", "--argv0", "py", "/usr/bin/python3.11", "-u", "/opt/app/main.py"}, file("/opt/app/main.py")},
        {{"ld.so", "/usr/bin/python3", "-c", "import app"}, kNone},
        {{"ld.so", "/bin/bash", "-c", "run"}, command("run")},
        {{"ld.so", "/usr/lib/jvm/bin/java", "-jar", "app.jar"}, file("app.jar")},
        {{"ld.so", "/opt/app/app", "main.py"}, std::nullopt},
        {{"ld.so", "/lib64/ld-linux-x86-64.so.2", "/usr/bin/python3", "main.py"}, std::nullopt},
        {{"ld.so", "/usr/bin/env", "python3", "main.py"}, std::nullopt},
        {{"ld.so", "/bin/busybox", "sh", "run.sh"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto named = CommandForms::named(*CommandForms::formOf(c.arguments.front()), c.arguments);
        EXPECT_EQ(CommandForms::throughLoader(named), c.inner) << c.arguments[1] << " " << c.arguments.back();
    }
}

}  // namespace
}  // namespace vorlane::platform
