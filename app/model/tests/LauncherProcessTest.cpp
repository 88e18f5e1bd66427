// The launcher over real processes: a small program copied into app folders with installed
// desktop entries, started through the app's own launcher and read back from /proc; quitting
// by SIGTERM; and the relaunch reasons of the model as the rule changes under a running app.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <QProcess>

#include "app/model/AppLauncher.h"
#include "app/testing/FreshWorkspace.h"
#include "app/services/QtDesktopProcesses.h"
#include "app/testing/ManualScheduler.h"
#include "app/testing/ModelHarness.h"
#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/BrowserLaunch.h"
#include "testkit/Eventually.h"
#include "testkit/FileFacts.h"
#include "testkit/ManualClock.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

using testkit::fileText;

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// --- what /proc says of a process, read apart from the workspace under test -------------------

Strings nulSeparated(const std::string& file) {
    Strings out;
    std::istringstream in(fileText(file));
    for (std::string part; std::getline(in, part, '\0');) out.push_back(part);
    return out;
}

Strings commandLineOf(pid_t pid) { return nulSeparated("/proc/" + std::to_string(pid) + "/cmdline"); }

std::map<std::string, std::string> environmentOf(pid_t pid) {
    std::map<std::string, std::string> out;
    for (const auto& entry : nulSeparated("/proc/" + std::to_string(pid) + "/environ")) {
        const auto equals = entry.find('=');
        if (equals != std::string::npos) out[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return out;
}

std::optional<std::string> variable(const std::map<std::string, std::string>& environment, const std::string& name) {
    const auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> ownVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The start of the process in seconds since 1970: the boot time plus its start in clock ticks.
double startTimeOf(pid_t pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 19; ++i) fields >> field;  // state ... itrealvalue
    unsigned long long ticks = 0;
    fields >> ticks;
    double boot = 0;
    std::istringstream system(fileText("/proc/stat"));
    for (std::string line; std::getline(system, line);) {
        if (line.rfind("btime ", 0) == 0) boot = std::stod(line.substr(6));
    }
    return boot + static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool ignoresTerminate(pid_t pid) {
    std::istringstream status(fileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

bool runs(pid_t pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(") ");
    return close != std::string::npos && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Waits for the process to end and reaps it (started detached, it is adopted by the test, which
// is a subreaper): the signal that ended it, 0 when it exited, absent when it did not end.
std::optional<int> waitForEnd(pid_t pid) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) return std::nullopt;
    pollfd ended{handle, POLLIN, 0};
    const int ready = poll(&ended, 1, 20000);
    close(handle);
    if (ready != 1) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::nullopt;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// --- the fixture: apps in a temporary folder, installed in a temporary application folder -------

class LauncherProcessTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // A German locale of the test's own, so that a launch in German can name it.
        locales_ = new testkit::TemporaryFolder;
        QProcess::execute("localedef", {"-c", "-i", "de_DE", "-f", "UTF-8", QString::fromStdString(locales_->file("de_DE.UTF-8"))});
    }
    static void TearDownTestSuite() {
        delete locales_;
        locales_ = nullptr;
    }

    void SetUp() override {
        ::setenv("LOCPATH", locales_->path().c_str(), 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("VORLANE_LAUNCH_MARK", "inherited", 1);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "TZ", "DISPLAY"}) ::unsetenv(name);
        napper = install("Napper App/napper", "org.example.Napper",
                         "\"" + folder.file("apps/Napper App/napper") + "\" ; touch " + folder.file("ran") + " %U");
        chromium = install("chromium/chromium", "chromium", folder.file("apps/chromium/chromium") + " %U");
        stubborn = install("Stubborn/stubborn", "org.example.Stubborn",
                           folder.file("apps/Stubborn/stubborn") + " --ignore-term");
    }
    void TearDown() override {
        // What a failed test left running; only processes of the test's own programs.
        for (const pid_t pid : started) {
            std::error_code error;
            const auto program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
            if (!error && program.starts_with(folder.path() + "/") && runs(pid)) {
                ::kill(pid, SIGKILL);
                waitForEnd(pid);
            }
        }
        EXPECT_FALSE(fs::exists(folder.file("ran")));  // no shell ever ran a desktop entry's line
    }

    // The helper program copied into the app folder, and its desktop entry installed; the rule.
    AppRoute install(const std::string& program, const std::string& id, const std::string& exec) {
        const fs::path target = folder / ("apps/" + program);
        fs::create_directories(target.parent_path());
        fs::copy_file(VORLANE_LAUNCH_HELPER, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all);
        const auto entry = folder.write("data/applications/" + id + ".desktop",
                                        "[Desktop Entry]\nType=Application\nName=" + fs::path(program).stem().string() +
                                            "\nExec=" + exec + "\n");
        return AppRoute::make(Uuid::random(), ApplicationIdentity::fromBundle(entry), AppMode::proxy, Uuid::random());
    }
    std::vector<std::string> folders() const { return {folder.file("data/applications")}; }
    pid_t only(const AppRoute& route) {
        const auto instances = launcher.instances(route);
        EXPECT_EQ(instances.size(), 1u);
        if (instances.empty()) return 0;
        started.push_back(instances[0].pid);
        return instances[0].pid;
    }

    static inline testkit::TemporaryFolder* locales_ = nullptr;
    testkit::TemporaryFolder folder;
    // The app's own launcher over the real processes, its polls on a manual clock.
    FreshWorkspace workspace;
    QtLauncher starter;
    testkit::ManualClock clock{Date::fromUnixTime(1772366400.0)};
    ManualScheduler scheduler{clock};
    AppLauncher launcher{workspace, starter, scheduler, clock, {folder.file("data/applications")}};
    AppRoute napper, chromium, stubborn;
    std::vector<pid_t> started;
};

TEST_F(LauncherProcessTest, ALaunchCarriesTheRulesZoneLanguageAndGateway) {
    ASSERT_TRUE(BrowserLaunch::localeInstalled("de_DE.UTF-8")) << "localedef could not make the German locale";
    const Strings napperLine{folder.file("apps/Napper App/napper"), ";", "touch", folder.file("ran")};
    const Strings chromiumLine{folder.file("apps/chromium/chromium")};
    Strings gateway = BrowserLaunch::arguments(47123);
    using Environment = std::map<std::string, std::optional<std::string>>;
    const struct {
        const char* name;
        AppRoute route;
        std::function<void(AppRoute&)> settings;
        Strings arguments;  // after the Exec line's
        Environment environment;
    } cases[] = {
        {"plain", napper, {}, {}, {{"TZ", std::nullopt}, {"LANGUAGE", std::nullopt}, {"LANG", "C.UTF-8"}}},
        {"zone and a language with its locale", napper,
         [](AppRoute& r) {
             r.timezone = "Europe/Berlin";
             r.language = "de";
         },
         {},  // other programs than Chromium's take no language switch
         {{"TZ", "Europe/Berlin"}, {"LANGUAGE", "de"}, {"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}},
        {"a language without its locale", napper, [](AppRoute& r) { r.language = "fr"; }, {},
         {{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}, {"LC_MESSAGES", std::nullopt}}},
        {"Chromium with its gateway", chromium,
         [](AppRoute& r) {
             r.browser = BrowserProfile{47123};
             r.language = "pt-BR";
             r.timezone = "Asia/Tokyo";
         },
         [&] {
             Strings all = gateway;
             all.insert(all.end(), {"--lang=pt-BR", "--accept-lang=pt-BR"});
             return all;
         }(),
         {{"TZ", "Asia/Tokyo"}, {"LANGUAGE", "pt_BR"}}},
        {"Chromium without a gateway", chromium, [](AppRoute& r) { r.language = "de"; },
         {"--lang=de", "--accept-lang=de"}, {{"TZ", std::nullopt}, {"LANGUAGE", "de"}}},
        {"a zone and a language that are neither", napper,
         [](AppRoute& r) {
             r.timezone = "../../etc/passwd";
             r.language = "de\nLD_PRELOAD=/tmp/x.so";
         },
         {}, {{"TZ", std::nullopt}, {"LANGUAGE", std::nullopt}, {"LD_PRELOAD", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppRoute route = c.route;
        if (c.settings) c.settings(route);
        const auto outcome = launcher.launch(route);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        const pid_t pid = only(route);
        ASSERT_GT(pid, 0);

        // The program itself, never a shell, with the Exec line's words as they are.
        Strings expected = c.route.application.name == "chromium" ? chromiumLine : napperLine;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string(), expected[0]);
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(commandLineOf(pid), expected);
        const auto environment = environmentOf(pid);
        EXPECT_EQ(variable(environment, "VORLANE_LAUNCH_MARK"), "inherited");
        for (const auto& [name, value] : c.environment) EXPECT_EQ(variable(environment, name), value) << name;

        // The process started is the one the launch names; a record only for a launch with
        // settings, and it is the process /proc shows.
        EXPECT_EQ(outcome.value().pid, pid);
        const bool withSettings = route.browser || route.timezone || route.language;
        ASSERT_EQ(outcome.value().record.has_value(), withSettings);
        if (withSettings) {
            const LaunchRecord& record = *outcome.value().record;
            EXPECT_EQ(record.pid, pid);
            EXPECT_NEAR(record.launchedAt.unixTime(), startTimeOf(pid), 0.011);
            EXPECT_EQ(record.timezone, route.timezone);
            EXPECT_EQ(record.language, route.language);
            EXPECT_TRUE(record.matches(*workspace.process(pid)));
        }
        ::kill(pid, SIGTERM);
        EXPECT_EQ(waitForEnd(pid), SIGTERM);
    }
    EXPECT_EQ(ownVariable("TZ"), std::nullopt);  // the app's own environment is left as it was
}

TEST_F(LauncherProcessTest, QuittingSendsSIGTERMAndWaitsForTheApp) {
    ASSERT_TRUE(launcher.launch(napper).ok());
    const pid_t pid = only(napper);
    std::optional<std::optional<std::string>> result;
    launcher.quit(napper, [&result](std::optional<std::string> error) { result = error; });
    EXPECT_EQ(waitForEnd(pid), SIGTERM);
    scheduler.advance(AppLauncher::kQuitPollInterval);
    EXPECT_FALSE(result);  // it settles first
    scheduler.advance(AppLauncher::kSettleAfterQuit);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);

    // Quitting an app that does not run settles and succeeds.
    result.reset();
    launcher.quit(napper, [&result](std::optional<std::string> error) { result = error; });
    scheduler.advance(AppLauncher::kSettleAfterQuit);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
}

TEST_F(LauncherProcessTest, AnAppThatIgnoresSIGTERMIsLeftRunningWithAMessage) {
    launcher.quitPollLimit = 3;

    ASSERT_TRUE(launcher.launch(stubborn).ok());
    const pid_t pid = only(stubborn);
    // What a real process does by itself, given a while.
    ASSERT_TRUE(testkit::eventually([pid] { return ignoresTerminate(pid); }, std::chrono::seconds(20)));
    std::optional<std::optional<std::string>> result;
    launcher.quit(stubborn, [&result](std::optional<std::string> error) { result = error; });
    scheduler.advance(AppLauncher::kQuitPollInterval * 2.5);
    EXPECT_FALSE(result);
    scheduler.advance(AppLauncher::kQuitPollInterval);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "stubborn didn't quit. Quit it with Ctrl+Q and open it again from Vorlane");
    EXPECT_TRUE(runs(pid));  // never killed
}

TEST_F(LauncherProcessTest, RelaunchReasonsFollowTheRuleAndARelaunchAppliesIt) {
    ModelHarness harness;
    harness.processes = &workspace;
    harness.processLauncher = &starter;
    harness.environment.applicationFolders = folders();
    harness.environment.supportFolder = folder.file("support");
    // The rule is added a little before the app starts (/proc's start times are rounded down).
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    harness.clock.set(Date::fromUnixTime(now - 5));
    auto model = harness.make();
    RoutingProfile profile;
    profile.proxies = {ProxyProfile{Uuid::random(), "Berlin", "de.example.net", 1080, "", ProxyKind::socks5}};
    model->profile.set(profile);
    model->edits().addApps({folder.file("data/applications/chromium.desktop")}, false);
    const AppRoute added = model->profile().routes.back();
    ASSERT_EQ(added.browser, BrowserProfile{47100});
    const Uuid id = added.id;
    auto reason = [&] { return model->apps().relaunchReason(*model->list().route(id)); };
    auto runningPid = [&]() -> pid_t {
        model->apps().refreshRunning();
        const auto it = model->running().find(id);
        return it == model->running().end() ? 0 : it->second.pid;
    };
    // Opens the app through the model, quitting the running one first; the new process.
    auto open = [&]() -> pid_t {
        const pid_t before = runningPid();
        model->apps().open(id);
        if (before) {
            EXPECT_EQ(waitForEnd(before), SIGTERM);
        }
        harness.scheduler.advance(AppLauncher::kQuitPollInterval + AppLauncher::kSettleAfterQuit + 0.05);
        EXPECT_FALSE(model->apps().isLaunching(id));
        const pid_t after = runningPid();
        started.push_back(after);
        return after;
    };

    // Started outside the app: a browser through a proxy lacks its gateway; a direct one does not.
    model->apps().launcher().open(added);
    const pid_t outside = runningPid();
    ASSERT_GT(outside, 0);
    started.push_back(outside);
    EXPECT_EQ(commandLineOf(outside), Strings{folder.file("apps/chromium/chromium")});
    EXPECT_EQ(reason(), "Opened outside Vorlane: no time zone or WebRTC protection");
    model->edits().setMode(AppMode::direct, id);
    EXPECT_EQ(reason(), std::nullopt);
    model->edits().setMode(AppMode::proxy, id);
    EXPECT_EQ(reason(), "Opened outside Vorlane: no time zone or WebRTC protection");

    // Opened through the app: quit, started again with the gateway, nothing left to apply.
    const pid_t withGateway = open();
    ASSERT_GT(withGateway, 0);
    EXPECT_NE(withGateway, outside);
    EXPECT_EQ(commandLineOf(withGateway)[1], "--proxy-server=http://127.0.0.1:47100");
    EXPECT_EQ(reason(), std::nullopt);
    EXPECT_FALSE(model->apps().openedOutside(id));

    model->options().setTimezone("Asia/Tokyo", id);
    EXPECT_EQ(reason(), "Relaunch to apply the time zone");
    const pid_t inTokyo = open();
    EXPECT_EQ(variable(environmentOf(inTokyo), "TZ"), "Asia/Tokyo");
    EXPECT_EQ(reason(), std::nullopt);

    model->options().setLanguage("de", id);
    EXPECT_EQ(reason(), "Relaunch to apply the language");
    const pid_t inGerman = open();
    EXPECT_EQ(variable(environmentOf(inGerman), "LANGUAGE"), "de");
    EXPECT_EQ(commandLineOf(inGerman).back(), "--accept-lang=de");
    EXPECT_EQ(reason(), std::nullopt);
    EXPECT_EQ(model->launches().at(id).pid, inGerman);

    model->apps().close(id);
    EXPECT_EQ(waitForEnd(inGerman), SIGTERM);
    harness.scheduler.advance(AppLauncher::kQuitPollInterval + AppLauncher::kSettleAfterQuit + 0.05);
    EXPECT_FALSE(model->apps().isLaunching(id));
    EXPECT_EQ(runningPid(), 0);
}

}  // namespace
}  // namespace vorlane::testing
