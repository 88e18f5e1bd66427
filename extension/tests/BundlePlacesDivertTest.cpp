// What a rule's bundle holds, with the real daemon diverting in network namespaces the test
// makes and its kernel programs pinned in a BPF file system of the test's own (so that they
// outlive it): whatever file or folder is at the bundle's place is the app, also one put there
// after the apply (an update renamed over it, a file made anew, a folder swapped for a new one),
// at once, while the daemon runs and while it is away; and an AppImage in a pinned folder is
// held whole, mounted or extracted and run. The witnesses are on the net side: a capture of
// every connection the host opens straight to the web server's port that only the pinned apps
// use, and the server's log of who asked.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "extension/tests/BpfFolder.h"
#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/ImageApp.h"
#include "extension/tests/TestStates.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

constexpr const char* kBashProgram = "/usr/bin/bash";
constexpr const char* kPinnedPort = "80";     // only the pinned apps ask for it
constexpr const char* kUnpinnedPort = "8080";  // the app no rule names

class BundlePlacesDivertTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = DivertNamespaces::unavailableReason({"microsocks", "tcpdump", "bash"})) GTEST_SKIP() << *reason;
        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy}));
        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", serverLog(), kPinnedPort}, folder_.file("http80.out")));
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", serverLog(), kUnpinnedPort}, folder_.file("http8080.out")));
        bpf_ = std::make_unique<BpfFolder>(folder_.file("bpf"));
        ASSERT_TRUE(bpf_->mounted());
    }

    std::string serverLog() const { return folder_.file("servers.log"); }
    std::string app(const std::string& relative) const { return folder_.file("apps/" + relative); }

    // A copy of the shell at `path`, made anew (a new file), that only its owner may run.
    static void shellAt(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(fs::canonical(kBashProgram), path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_all);
    }
    // A script run by its "#!" line: it asks the server for /ARGUMENT and prints the answer.
    static std::string fetchScript(const std::string& note) {
        return std::string("#!") + kBashProgram + "\n# " + note + "\nexec 3<>/dev/tcp/" + kServer + "/" + kPinnedPort +
               " || exit 1\nprintf 'GET /%s HTTP/1.0\\r\\nHost: places.test\\r\\n\\r\\n' \"$1\" >&3\nhead -c 200 <&3\n";
    }
    static void writeScript(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    }

    EngineState state(const std::vector<std::pair<std::string, std::string>>& bundles) const {
        EngineState state;
        auto proxy = proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies.push_back(proxy);
        int number = 2;
        for (const auto& [bundle, program] : bundles)
            state.profile.routes.push_back(AppRoute::make(id(number++), ApplicationRule{bundle, program, program, {program}},
                                                          AppMode::proxy, proxy.id));
        return state;
    }

    // Runs a command line in the host namespace, as an app there (at most a few seconds: while
    // the daemon is away a pinned app's connection waits, held by the guard).
    testkit::CommandResult host(const std::string& command, std::chrono::seconds limit = 30s) const {
        return networks_->run(networks_->host(), {"sh", "-c", command}, limit);
    }
    // The shell `program` asking the server's pinned port for /NAME.
    std::string ask(const std::string& program, const std::string& name, const char* port = kPinnedPort) const {
        return program + " -c 'exec 3<>/dev/tcp/" + kServer + "/" + port + " || exit 1; printf \"GET /" + name +
               " HTTP/1.0\\r\\nHost: places.test\\r\\n\\r\\n\" >&3; head -c 200 <&3'";
    }
    std::vector<std::string> arrived(const std::string& name) const { return arrivals(fileText(serverLog()), "/" + name); }

    // A capture of every connection the host opens straight to the pinned apps' port.
    std::string captureDirect() const {
        const std::string output = folder_.file("direct.txt");
        divert_->startCapture(output, "src host " + kHost + " and dst port " + kPinnedPort +
                                          " and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn");
        return output;
    }

    testkit::TemporaryFolder folder_;
    std::unique_ptr<BpfFolder> bpf_;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
};

// Three rules: a program (a copy of the shell) by its path, a script run by its "#!" line, and a
// folder holding a program. Each is replaced after the apply (renamed over, made anew, the
// folder swapped for a new one) and run at once: it goes through the proxy, never from the host,
// while the daemon runs; held while it is away (its replacement's connection never leaves); and
// through the proxy again once it is back. A program beside the first, which no rule names, goes
// its own way throughout. Once the daemon has followed the files (a second or two), the rules'
// status holds no error; a bundle gone from its place says so.
TEST_F(BundlePlacesDivertTest, ABundleReplacedAtItsPlaceKeepsItsRuleAtOnceWhileTheDaemonRunsAndWhileItIsAway) {
    const std::string tool = app("Tool/tool"), other = app("Tool/other"), script = app("Script/fetch"),
                      folderApp = app("Folder"), inFolder = app("Folder/bash");
    shellAt(tool);
    shellAt(other);
    shellAt(inFolder);
    fs::create_directories(app("Script"));
    writeScript(script, fetchScript("first"));
    ASSERT_NO_FATAL_FAILURE(divert_->startDaemon({"--bpf-folder", bpf_->pins()},
                                                 state({{tool, "tool"}, {script, "fetch"}, {folderApp, "bash"}})));
    auto* daemon = &divert_->daemon();
    const auto direct = captureDirect();
    const auto swapFolder = [&](const std::string& round) {
        shellAt(app("Folder.new/bash"));
        fs::rename(folderApp, app("Folder.old-" + round));
        fs::rename(app("Folder.new"), folderApp);
    };
    // Each way of replacing, then the replaced app run at once: what it printed.
    const auto replaceAndRun = [&](const std::string& round, std::chrono::seconds limit) {
        std::vector<std::pair<std::string, std::string>> runs;  // request name, output
        shellAt(tool + ".new");
        fs::rename(tool + ".new", tool);
        runs.emplace_back("tool-renamed-" + round, host(ask(tool, "tool-renamed-" + round), limit).output);
        fs::remove(tool);
        shellAt(tool);
        runs.emplace_back("tool-made-anew-" + round, host(ask(tool, "tool-made-anew-" + round), limit).output);
        // As sed -i and an editor's save do it: a new file renamed over the old.
        writeScript(script + ".new", fetchScript("saved " + round));
        fs::rename(script + ".new", script);
        runs.emplace_back("script-renamed-" + round, host(script + " script-renamed-" + round, limit).output);
        // As git checkout does it: the old one unlinked, a new one made.
        fs::remove(script);
        writeScript(script, fetchScript("checked out " + round));
        runs.emplace_back("script-made-anew-" + round, host(script + " script-made-anew-" + round, limit).output);
        swapFolder(round);
        runs.emplace_back("folder-swapped-" + round, host(ask(inFolder, "folder-swapped-" + round), limit).output);
        return runs;
    };
    const auto unpinnedServed = [&](const std::string& name) {
        return contains(host(ask(other, name, kUnpinnedPort)).output, "served") && arrived(name) == std::vector<std::string>{kHost};
    };

    // While the daemon runs: each replacement is the app at once.
    for (const auto& [name, output] : replaceAndRun("running", 30s)) {
        EXPECT_TRUE(contains(output, "served")) << name << ": " << output << "\n" << daemon->log();
        EXPECT_EQ(arrived(name), std::vector<std::string>{kProxy}) << name;
    }
    EXPECT_TRUE(unpinnedServed("other-running"));
    // The daemon follows the new files: its rules hold no error, and still hold.
    EXPECT_TRUE(eventually([&] {
        const auto status = daemon->status();
        return std::none_of(status.routes.begin(), status.routes.end(), [](const auto& route) { return route.lastError.has_value(); });
    })) << daemon->log();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(contains(host(ask(tool, "tool-followed")).output, "served"));
    EXPECT_EQ(arrived("tool-followed"), std::vector<std::string>{kProxy});

    // While it is away: the guard holds each replacement's connection; none reaches the server.
    daemon->kill(SIGKILL);
    for (const auto& [name, output] : replaceAndRun("away", 4s)) {
        EXPECT_FALSE(contains(output, "served")) << name << ": " << output;
        EXPECT_TRUE(arrived(name).empty()) << name;
    }
    EXPECT_TRUE(unpinnedServed("other-away"));

    // Back (no apply): the files replaced while it was away are the apps.
    daemon->start();
    for (const auto& [name, command] : std::vector<std::pair<std::string, std::string>>{
             {"tool-back", ask(tool, "tool-back")}, {"script-back", script + " script-back"},
             {"folder-back", ask(inFolder, "folder-back")}}) {
        EXPECT_TRUE(contains(host(command).output, "served")) << name << "\n" << daemon->log();
        EXPECT_EQ(arrived(name), std::vector<std::string>{kProxy}) << name;
    }

    // A bundle gone from its place leaves its rule saying so, not naming its proxy as if it held.
    fs::remove(tool);
    EXPECT_TRUE(eventually([&] {
        const auto status = daemon->status();
        return !status.routes.empty() && status.routes[0].lastError ==
                                             std::string(RouteStatus::kUnidentifiedApp) + tool + " (No such file or directory)";
    })) << daemon->log();

    ASSERT_NO_FATAL_FAILURE(divert_->settleCapture(direct));
    EXPECT_EQ(DivertNamespaces::packets(direct), 0u) << fileText(direct);
    std::cout << "[          ] replaced bundles: " << DivertNamespaces::packets(direct) << " direct connections\n";
}

// An AppImage in a pinned folder (the rule names the folder, as the picker gives it) is held
// whole: what its runtime starts from the image it mounted, or extracted and ran, is the app's,
// and goes through the proxy, never from the host.
TEST_F(BundlePlacesDivertTest, AnAppImageInAPinnedFolderIsHeldWholeMountedOrExtracted) {
    const std::string images = app("Images"), image = app("Images/Foo.AppImage"), content = folder_.file("image");
    fs::create_directories(images);
    fs::create_directories(content);
    writeScript(content + "/AppRun", fetchScript("the app in the image"));
    if (const auto why = makeImageApp(content, image, folder_.path())) GTEST_SKIP() << *why;
    ASSERT_NO_FATAL_FAILURE(divert_->startDaemon({"--bpf-folder", bpf_->pins()}, state({{images, "Foo.AppImage"}})));
    const auto direct = captureDirect();
    const std::string scratch = folder_.file("runs");
    fs::create_directories(scratch);
    // The runtime mounts the image in the namespace `ip netns exec` gives the run; the mount
    // goes when the run has ended.
    const auto mounted = host("TMPDIR=" + scratch + " " + image + " mounted; for m in " + scratch +
                              "/.mount_Foo*; do umount -l \"$m\"; done");
    EXPECT_TRUE(contains(mounted.output, "served")) << mounted.output << "\n" << divert_->daemon().log();
    const auto extracted = host("TMPDIR=" + scratch + " APPIMAGE_EXTRACT_AND_RUN=1 " + image + " extracted");
    EXPECT_TRUE(contains(extracted.output, "served")) << extracted.output;
    EXPECT_EQ(arrived("mounted"), std::vector<std::string>{kProxy});
    EXPECT_EQ(arrived("extracted"), std::vector<std::string>{kProxy});
    ASSERT_NO_FATAL_FAILURE(divert_->settleCapture(direct));
    EXPECT_EQ(DivertNamespaces::packets(direct), 0u) << fileText(direct);
}

}  // namespace
}  // namespace vorlane
