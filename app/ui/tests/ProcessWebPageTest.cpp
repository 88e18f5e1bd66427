// The seller's page run by a program of its own, the app's side: the lines of the talk (split,
// cut at their longest, read back), and the page over a scripted stand-in of the program that
// says what a page says and records what it is told: the state mirrored, links handed to the
// system, the orders sent, keys it hands back reaching the sheet's control, and the program's end
// when the page goes, with every process it started. (The stand-in where the
// program cannot start is shown on a display, in the web page tests.)
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/testing/Fakes.h"
#include "app/testing/WaitFor.h"
#include "app/ui/buying/PageMessages.h"
#include "app/ui/buying/PageProcess.h"
#include "app/ui/buying/ProcessWebPage.h"
#include "testkit/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlane::testing {
namespace {

TEST(PageMessages, LinesAreSplitKeptWhilePartialAndCutAtTheirLongest) {
    struct Case {
        const char* name;
        std::vector<QByteArray> arrivals;
        std::vector<QByteArray> lines;
        QByteArray left;
    };
    const QByteArray huge(PageMessages::kLongestLine + 10, 'x');
    const Case cases[] = {
        {"two whole lines", {"a\nb\n"}, {"a", "b"}, ""},
        {"a line in pieces", {"{\"ki", "nd\":1}\n"}, {"{\"kind\":1}"}, ""},
        {"a partial last line waits", {"a\nb"}, {"a"}, "b"},
        {"an empty line", {"\n"}, {""}, ""},
        {"an overlong line is dropped to its end", {huge, "tail\nnext\n"}, {"next"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray pending;
        bool skipping = false;
        std::vector<QByteArray> lines;
        for (const auto& arrival : c.arrivals) {
            pending += arrival;
            for (auto& line : PageMessages::takeLines(pending, skipping)) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(pending, c.left);
    }
}

TEST(PageMessages, OnlyObjectsWithAKindAreMessagesAndStateReadsBack) {
    for (const char* bad : {"", "[]", "\"state\"", "{}", "{\"kind\":\"\"}", "{\"kind\":3}", "{\"kind\":\"state\""}) {
        EXPECT_FALSE(PageMessages::parse(bad).has_value()) << bad;
    }
    const PageStateMessage state{.url = QUrl("https://seller.example/a?b=c"),
                                 .title = "Shop \"1\"\n",
                                 .loading = true,
                                 .secure = false,
                                 .canGoBack = true,
                                 .canGoForward = false};
    const QByteArray line = PageMessages::stateLine(state);
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1) << "one line whatever the title holds";
    const auto message = PageMessages::parse(line.chopped(1));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->kind, "state");
    EXPECT_EQ(PageMessages::state(message->fields), state);
}

std::string contents(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A stand-in of the page's program: writes its arguments and its pid, says `says`, then copies
// what it is told to a file until its input closes.
struct ScriptedProgram {
    explicit ScriptedProgram(const std::string& says) {
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << "echo \"$@\" > '" << folder.file("arguments") << "'\n"
               << "echo $$ > '" << folder.file("pid") << "'\n"
               << "cat <<'LINES'\n" << says << "LINES\n"
               << "exec cat > '" << folder.file("told") << "'\n";
        script.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    WebProgram program() const { return {.program = path, .launcher = {}, .storage = folder.file("store")}; }
    std::string told() const { return contents(folder.file("told")); }
    int pid() const { return std::atoi(contents(folder.file("pid")).c_str()); }

    testkit::TemporaryFolder folder;
    std::string path = folder.file("page-program");
};

TEST(ProcessWebPage, MirrorsTheProgramsStateAndPassesOrdersAndLinks) {
    ScriptedProgram scripted(
        R"({"kind":"state","url":"https://seller.example/shop","title":"Shop","loading":true,"secure":true,"back":true,"forward":false})"
        "\nnot a message\n"
        R"({"kind":"open","url":"mailto:sales@seller.example"})"
        "\n");
    FakeUrlOpener urls;
    ProcessWebPage page(scripted.program(), urls);
    int changes = 0;
    QObject::connect(&page, &WebPageView::stateChanged, [&changes] { ++changes; });
    page.load(QUrl("https://seller.example/"));
    page.load(QUrl("https://other.example/"));  // once per page
    ASSERT_TRUE(waitFor([&] { return page.title() == "Shop"; }));
    EXPECT_EQ(page.url(), QUrl("https://seller.example/shop"));
    EXPECT_TRUE(page.loading());
    EXPECT_TRUE(page.secure());
    EXPECT_TRUE(page.canGoBack());
    EXPECT_FALSE(page.canGoForward());
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(waitFor([&] { return !urls.opened.empty(); }));
    EXPECT_EQ(urls.opened, (std::vector<std::string>{"mailto:sales@seller.example"}));

    page.back();
    page.forward();
    page.reload();
    ASSERT_TRUE(waitFor([&] { return scripted.told().find("reload") != std::string::npos; }));
    std::vector<QString> kinds;
    std::istringstream told(scripted.told());
    for (std::string line; std::getline(told, line);) {
        const auto message = PageMessages::parse(QByteArray::fromStdString(line));
        ASSERT_TRUE(message.has_value()) << line;
        kinds.push_back(message->kind);
        if (message->kind == "load") {
            EXPECT_EQ(message->fields.value("url").toString(), "https://seller.example/");
        }
    }
    // Offscreen no window holds another's: the program is asked for a window of its own.
    EXPECT_EQ(kinds, (std::vector<QString>{"load", "show", "back", "forward", "reload"}));
    EXPECT_EQ(contents(scripted.folder.file("arguments")), "--storage " + scripted.folder.file("store") + "\n");
}

// Keys the program hands back (typed with the pointer over the page, or an Escape the page left)
// act in the sheet as typed there: Tab moves to the next control, Space presses it, Escape closes.
TEST(ProcessWebPage, KeysHandedBackActOnTheSheetsControls) {
    const auto keys = [](std::initializer_list<PageKeyMessage> pressed) {
        QByteArray lines;
        for (const PageKeyMessage& key : pressed) lines += PageMessages::keyLine(key);
        return lines.toStdString();
    };
    const PageKeyMessage tab{.key = Qt::Key_Tab};
    const PageKeyMessage space{.key = Qt::Key_Space, .text = " "};
    const PageKeyMessage escape{.key = Qt::Key_Escape};
    const auto released = [](PageKeyMessage key) {
        key.press = false;
        return key;
    };
    struct Case {
        const char* name;
        std::string says;
        bool closed;         // the sheet closes as "Done" closes it
        bool secondPressed;  // the control after the focused one was pressed
    };
    const Case cases[] = {
        {"Tab, then Space", keys({tab, released(tab), space, released(space)}), false, true},
        {"Escape", keys({escape, released(escape)}), true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedProgram scripted(test.says);
        FakeUrlOpener urls;
        QDialog sheet;
        auto* column = new QVBoxLayout(&sheet);
        auto* first = new QPushButton("first");
        auto* second = new QPushButton("second");
        column->addWidget(first);
        column->addWidget(second);
        bool secondPressed = false;
        QObject::connect(second, &QPushButton::clicked, [&secondPressed] { secondPressed = true; });
        sheet.show();
        sheet.activateWindow();
        first->setFocus();
        auto* page = new ProcessWebPage(scripted.program(), urls);
        column->addWidget(page);
        if (test.closed) {
            EXPECT_TRUE(waitFor([&] { return !sheet.isVisible(); })) << "the sheet stayed open";
            EXPECT_EQ(sheet.result(), QDialog::Rejected);
        } else {
            EXPECT_TRUE(waitFor([&] { return secondPressed; })) << "the next control was not pressed";
            EXPECT_TRUE(second->hasFocus());
            EXPECT_TRUE(sheet.isVisible());
        }
    }
}

TEST(ProcessWebPage, TheProgramEndsWithThePage) {
    ScriptedProgram scripted("");
    FakeUrlOpener urls;
    auto page = std::make_unique<ProcessWebPage>(scripted.program(), urls);
    ASSERT_TRUE(waitFor([&] { return scripted.pid() > 0; }));
    const int pid = scripted.pid();
    page.reset();
    EXPECT_TRUE(waitFor([pid] {
        QCoreApplication::processEvents();
        return ::kill(pid, 0) != 0;
    }));
}

// Whether the process `pid` runs (an ended one that no parent has reaped yet does not).
bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close + 2 < line.size() && line[close + 2] != 'Z';
}

// A program that starts a helper holding its output (as the engine's processes, or a library's
// fork, do), and then ends when its input closes or never ends: when the page is done with it,
// the helper ends too, and nothing holds the app's output open.
TEST(ProcessWebPage, EverythingTheProgramStartedEndsWithIt) {
    const struct {
        const char* name;
        const char* then;  // what the program does once its helper runs
        bool pageGoes;     // the page goes (the program is asked to end), else the process object alone
    } cases[] = {
        {"it ends when asked, its helper does not", "cat > /dev/null", true},
        {"it never ends, nor its helper", "exec sleep 600 < /dev/null", true},
        {"the app ends while it runs", "exec cat > /dev/null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TemporaryFolder folder;
        const std::string path = folder.file("page-program");
        {
            std::ofstream script(path);
            script << "#!/bin/sh\n"
                   << "sleep 600 < /dev/null &\n"
                   << "echo $! > '" << folder.file("helper") << "'\n"
                   << "echo $$ > '" << folder.file("pid") << "'\n"
                   << c.then << "\n";
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        const auto pidIn = [&](const char* file) { return std::atoi(contents(folder.file(file)).c_str()); };
        FakeUrlOpener urls;
        if (c.pageGoes) {
            auto page = std::make_unique<ProcessWebPage>(
                WebProgram{.program = path, .launcher = {}, .storage = folder.path(), .exitGraceMilliseconds = 300}, urls);
            ASSERT_TRUE(waitFor([&] { return pidIn("pid") > 0 && pidIn("helper") > 0; }));
            page.reset();
        } else {
            auto process = std::make_unique<PageProcess>();
            process->start(QString::fromStdString(path), {});
            ASSERT_TRUE(waitFor([&] { return pidIn("pid") > 0 && pidIn("helper") > 0; }));
            process.reset();
        }
        const int program = pidIn("pid");
        const int helper = pidIn("helper");
        EXPECT_TRUE(waitFor([&] { return !running(program) && !running(helper); }, 10000))
            << "the program " << (running(program) ? "runs" : "ended") << ", its helper "
            << (running(helper) ? "runs" : "ended");
    }
}

}  // namespace
}  // namespace vorlane::testing
