// The daemon's own folder and files: private from the first write on, the state file with its
// previous copy, and reports written only when they change.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string_view>
#include <thread>
#include <iostream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "extension/ReportCache.h"
#include "extension/StateStore.h"
#include "extension/UserFolders.h"
#include "extension/tests/DaemonProcess.h"
#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/FileOpenWatch.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "testkit/FileFacts.h"

namespace vorlane {
namespace {

using testkit::modeOf;
using namespace std::chrono_literals;

using namespace testsupport;

// Runs the test body with a umask that would leave every default-made file open to all.
class OpenUmask {
public:
    OpenUmask() : saved_(::umask(0)) {}
    ~OpenUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(EngineFilesTest, EveryFileIsPrivateFromItsFirstWrite) {
    const OpenUmask open;
    struct Row {
        const char* what;
        bool existingFolders;  // false: no folder before the start
    };
    for (const auto& row : std::vector<Row>{{"fresh install", false}, {"its own folders from before", true}}) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness;
        const std::string folder = harness.settings().stateFolder;
        const std::string userFolder = UserFolders::folderOf(folder, kRoot);
        // In folders that exist beforehand every open is watched: each file must already be
        // private when it is opened, before a byte of state or password is in it.
        std::optional<FileOpenWatch> watch, userWatch;
        if (row.existingFolders) {
            std::filesystem::create_directories(userFolder);
            ::chmod(folder.c_str(), 0700);
            ::chmod(std::filesystem::path(userFolder).parent_path().c_str(), 0755);
            ::chmod(userFolder.c_str(), 0700);
            if (const auto reason = FileOpenWatch::unavailableReason()) {
                std::cout << "[ NOTE     ] opens are not watched here: " << *reason << "\n";
            } else {
                watch.emplace(folder);
                userWatch.emplace(userFolder);
            }
        }
        ASSERT_EQ(harness.start(), std::nullopt);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder + "/engine-heartbeat.json"), 0600u);

        EngineState state;
        state.profile.proxies = {proxyAt(1, 1)};
        state.secrets[id(1).text()] = "secret";
        for (int apply = 0; apply < 2; ++apply) {
            state.profile.proxies[0].name = "take " + std::to_string(apply);
            ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
        }
        harness.root().pinned().record("192.0.2.1", "site.test", harness.clock.now());
        harness.provider().stop();
        for (const char* file : {"engine-heartbeat.json", "engine-placeholders.json"})
            EXPECT_EQ(modeOf(folder + "/" + file), 0600u) << file;
        // The user's state and remembered addresses lie in a folder of their own, as private.
        EXPECT_EQ(modeOf(userFolder), 0700u);
        for (const char* file : {"engine-state.json", "engine-state.previous.json", "engine-pinned.json"})
            EXPECT_EQ(modeOf(userFolder + "/" + file), 0600u) << file;

        if (!watch) continue;
        const auto written = [](const FileOpenWatch& watched) {
            std::set<std::string> names;
            for (const auto& opened : watched.opened()) {
                EXPECT_EQ(opened.mode, 0600u) << opened.name << " was opened with mode " << std::oct << opened.mode;
                names.insert(opened.name.substr(0, opened.name.find(".tmp-")));
            }
            return names;
        };
        EXPECT_EQ(written(*watch), (std::set<std::string>{"engine-heartbeat.json", "engine-placeholders.json"}));
        EXPECT_EQ(written(*userWatch),
                  (std::set<std::string>{"engine-state.json", "engine-reports.json", "engine-pinned.json"}));
    }
}

// A state folder that is there before the start and not private to the engine is refused with
// the reason, left as it was and never written to: its mode is not the engine's to change (a
// shared /tmp would break), and passwords do not belong in it.
TEST(EngineFilesTest, ASharedStateFolderIsRefusedAsItIs) {
    const OpenUmask open;
    struct Row {
        const char* what;
        mode_t mode;
        uid_t owner;
        const char* reason;
    };
    const Row rows[] = {
        {"shared like /tmp", 01777, 0, "is open to other users (mode 1777)"},
        {"readable by all", 0755, 0, "is open to other users (mode 0755)"},
        {"open to its group", 0770, 0, "is open to other users (mode 0770)"},
        {"another user's", 0700, 65534, "belongs to another user"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness;
        const std::string folder = harness.settings().stateFolder;
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), row.mode);
        ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
        const auto error = harness.start();
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(row.reason), std::string::npos) << *error;
        EXPECT_NE(harness.log.text().find(row.reason), std::string::npos) << harness.log.text();
        harness.provider().stop();
        EXPECT_EQ(modeOf(folder), row.mode);
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "written into a refused folder";
    }
}

// Another user who may write where the state folder is to be (here a folder open to all, as
// /tmp) plants it first: a link to a folder of theirs, a folder of their own, or a folder they
// may change above it. Each is refused with the reason; the engine does not start, and nothing
// is written through what they planted. What they planted is made by them (runuser).
TEST(EngineFilesTest, AStateFolderAnotherUserPlantedIsRefusedAndNothingIsWrittenThroughIt) {
    if (::geteuid() != 0 || !DivertNamespaces::installed("runuser")) GTEST_SKIP() << "needs root and runuser";
    struct Row {
        const char* what;
        const char* planted;  // what the other user runs in the shared folder
        const char* stateFolder;  // in the shared folder
        const char* reason;
    };
    const Row rows[] = {
        {"a link to their folder open to all", "mkdir -m 1777 theirs && ln -s theirs state", "state", "is a link"},
        {"their own folder", "mkdir -m 0700 state", "state", "belongs to another user"},
        {"a folder above it they may change", "mkdir -m 0777 open", "open/state", "is not safe from other users"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness;
        const std::string shared = harness.folder.file("shared");
        std::filesystem::create_directories(shared);
        openToOthers(harness.folder.path());
        ::chmod(shared.c_str(), 01777);
        const auto planted = testkit::runCommand({"runuser", "-u", "nobody", "--", "sh", "-c",
                                                  std::string("cd ") + shared + " && " + row.planted});
        ASSERT_EQ(planted.exitCode, 0) << planted.output;
        harness.settings().stateFolder = shared + "/" + row.stateFolder;
        const auto error = harness.start();
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(row.reason), std::string::npos) << *error;
        EXPECT_NE(harness.log.text().find(row.reason), std::string::npos) << harness.log.text();
        harness.provider().stop();
        // Nothing of the engine's anywhere in what they planted.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(shared))
            EXPECT_EQ(entry.path().filename().string().rfind("engine-", 0), std::string::npos) << entry.path();
    }
}

// Files of the engine's own folder are read only as regular files of their own: a FIFO or a
// link where one is expected neither holds up the start nor redirects it. Each is set aside as
// an unreadable state file, or read as no file.
TEST(EngineFilesTest, AFIFOOrALinkAmongTheEnginesFilesNeitherHoldsUpNorRedirectsTheStart) {
    for (const char* name : {"engine-heartbeat.json", "engine-state.json", "engine-placeholders.json",
                             "engine-pinned.json", "engine-reports.json"}) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(name) + (fifo ? " as a FIFO" : " as a link"));
            ProviderHarness harness;
            const std::string folder = harness.settings().stateFolder;
            createStateFolder(folder);
            const std::string path = folder + "/" + name;
            const std::string elsewhere = harness.folder.file("elsewhere.json");
            if (fifo) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else {
                EngineState state;
                state.profile.proxies = {proxyAt(1, 1)};
                state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
                platform::writeFileAtomically(elsewhere, json::encodeText(state));
                std::filesystem::create_symlink(elsewhere, path);
            }
            // A start that opened the FIFO for reading would wait here for a writer, for good.
            std::promise<std::optional<std::string>> started;
            std::thread starting([&] { started.set_value(harness.start()); });
            auto result = started.get_future();
            const bool done = result.wait_for(20s) == std::future_status::ready;
            if (!done) {
                // Let the start go, so that the test ends.
                std::ofstream(path) << "{}";
            }
            starting.join();
            ASSERT_TRUE(done) << "the start waited on " << name;
            EXPECT_EQ(result.get(), std::nullopt);
            // The link's target was never taken for the engine's state.
            if (!fifo && std::string_view(name) == "engine-state.json") {
                EXPECT_TRUE(harness.status().routes.empty());
            }
        }
    }
}

TEST(EngineFilesTest, ReportsRecreateAPrivateFolderAndAreWrittenWhenTheyChange) {
    const OpenUmask open;
    testkit::TemporaryFolder root;
    int writes = 0;
    const StateStore store(root.file("gone/state"), [&](const std::string& path, std::string_view contents) {
        ++writes;
        platform::writeFileAtomically(path, contents, 0600);
    });
    ReportCache cache(store);
    ExitReport report;
    report.ip = "198.51.100.7";
    ReportCache::Reports reports{{id(1), report}};

    cache.save(reports);
    EXPECT_EQ(modeOf(root.file("gone/state")), 0700u);
    EXPECT_EQ(modeOf(store.reportsFile()), 0600u);
    cache.save(reports);
    EXPECT_EQ(writes, 1);
    reports[id(1)].country = "SE";
    cache.save(reports);
    EXPECT_EQ(writes, 2);

    ReportCache reloaded(store);
    EXPECT_EQ(reloaded.load(), reports);
    reloaded.save(reports);  // what was read counts as written
    EXPECT_EQ(writes, 2);
}

TEST(EngineFilesTest, TheStateFileKeepsItsPredecessor) {
    testkit::TemporaryFolder root;
    const StateStore store(root.file("state"));
    EXPECT_FALSE(store.hasSavedState());
    EngineState first;
    first.profile.proxies = {proxyAt(1, 1)};
    store.save(first);
    EXPECT_TRUE(std::filesystem::exists(store.stateFile()));
    EXPECT_FALSE(std::filesystem::exists(store.previousFile()));

    EngineState second = first;
    second.profile.proxies[0].port = 2;
    store.save(second);
    EXPECT_EQ(json::decodeText<EngineState>(platform::readFile(store.previousFile())), first);
    EXPECT_EQ(store.load(), second);

    // A current file that no longer reads leaves the previous one to start from.
    platform::writeFileAtomically(store.stateFile(), "{");
    EXPECT_EQ(store.load(), first);
    EXPECT_TRUE(store.hasSavedState());
}

// Deleting proxies deletes their passwords from both files: the previous copy, which would
// otherwise keep the state before the deletion, keeps only the passwords still in use. Each
// case saves a state with two passwords, then the next state (one site rule more, so that it
// is written whatever passwords it keeps); the files' raw bytes are read.
// The store that saves the next state knows the files from its own save, from reading them at
// a start, or not at all (it then reads the current file).
TEST(EngineFilesTest, ADroppedPasswordIsInNeitherStateFile) {
    struct Case {
        const char* name;
        std::vector<int> kept;  // proxies (1, 2) the next state still has
    };
    const Case cases[] = {{"every proxy removed", {}}, {"one of two removed", {2}}, {"none removed", {1, 2}}};
    enum class Saver { same, loaded, fresh };
    const std::string passwords[] = {"", "first-Secret-4711", "second-Secret-0815"};
    for (const auto& c : cases) {
        for (const Saver saver : {Saver::same, Saver::loaded, Saver::fresh}) {
            SCOPED_TRACE(std::string(c.name) + ", saver " + std::to_string(static_cast<int>(saver)));
            testkit::TemporaryFolder root;
            const StateStore first(root.file("state"));
            EngineState before;
            for (int n : {1, 2}) {
                before.profile.proxies.push_back(proxyAt(n, static_cast<std::uint16_t>(1000 + n), ProxyKind::socks5, "user"));
                before.secrets[id(n).text()] = passwords[n];
            }
            first.save(before);
            EngineState after;
            after.profile.sites = {siteRule(9, "alpha.beta", AppMode::direct)};
            for (int n : c.kept) {
                after.profile.proxies.push_back(before.profile.proxies[static_cast<std::size_t>(n - 1)]);
                after.secrets[id(n).text()] = passwords[n];
            }
            const StateStore other(root.file("state"));
            if (saver == Saver::loaded) {
                ASSERT_EQ(other.load(), before);
            }
            const StateStore& store = saver == Saver::same ? first : other;
            store.save(after);

            for (const auto& file : {store.stateFile(), store.previousFile()}) {
                const std::string bytes = platform::readFile(file);
                for (int n : {1, 2}) {
                    const bool kept = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
                    EXPECT_EQ(bytes.find(passwords[n]) != std::string::npos, kept) << file << " proxy " << n;
                }
                EXPECT_EQ(modeOf(file), 0600u) << file;
            }
            EXPECT_EQ(store.load(), after);
            // The previous copy still routes the proxies the new state kept, should the current
            // file be lost.
            std::filesystem::remove(store.stateFile());
            const auto fallback = store.load();
            ASSERT_TRUE(fallback.has_value());
            EXPECT_EQ(fallback->secrets, after.secrets);
        }
    }
}

// Saving the state the current file already holds writes neither file; a changed state, or one
// whose file went missing, is written.
TEST(EngineFilesTest, TheStateFileIsWrittenOnlyWhenItsStateChanges) {
    testkit::TemporaryFolder root;
    std::vector<std::string> writes;
    const StateStore::Writer writer = [&](const std::string& path, std::string_view contents) {
        writes.push_back(std::filesystem::path(path).filename().string());
        platform::writeFileAtomically(path, contents, 0600);
    };
    const StateStore store(root.file("state"), writer);
    EngineState first;
    first.profile.proxies = {proxyAt(1, 1000, ProxyKind::socks5, "user")};
    first.secrets[id(1).text()] = "Secret-4711";
    EngineState second = first;
    second.profile.sites = {siteRule(2, "alpha.beta", AppMode::proxy, id(1))};
    const std::vector<std::string> current{"engine-state.json"};

    store.save(first);
    EXPECT_EQ(writes, current);
    writes.clear();
    store.save(second);
    EXPECT_EQ(writes, current);
    writes.clear();
    store.save(second);
    EXPECT_EQ(writes, std::vector<std::string>{}) << "the same state again";
    EXPECT_EQ(json::decodeText<EngineState>(platform::readFile(store.previousFile())), first);

    // A store that read the files at a start knows them as well.
    const StateStore restarted(root.file("state"), writer);
    ASSERT_EQ(restarted.load(), second);
    restarted.save(second);
    EXPECT_EQ(writes, std::vector<std::string>{}) << "the same state after a restart";
    EXPECT_EQ(json::decodeText<EngineState>(platform::readFile(restarted.previousFile())), first);

    std::filesystem::remove(restarted.stateFile());
    restarted.save(second);
    EXPECT_EQ(writes, current) << "the current file gone";
    EXPECT_EQ(restarted.load(), second);
    writes.clear();
    restarted.save(first);
    EXPECT_EQ(writes, current);
    EXPECT_EQ(restarted.load(), first);
    EXPECT_EQ(json::decodeText<EngineState>(platform::readFile(restarted.previousFile())), second);
}

// A changed password replaces the old one in the previous copy at once, not at the next apply.
TEST(EngineFilesTest, AChangedPasswordLeavesNoTraceOfTheOldOne) {
    testkit::TemporaryFolder root;
    const StateStore store(root.file("state"));
    const std::string before = "old-Secret-4711", after = "new-Secret-0815";
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1000, ProxyKind::socks5, "user"), proxyAt(2, 1001)};
    state.secrets[id(1).text()] = before;
    state.secrets[id(2).text()] = "unchanged-Secret";
    store.save(state);
    state.secrets[id(1).text()] = after;
    store.save(state);
    for (const auto& file : {store.stateFile(), store.previousFile()}) {
        const std::string bytes = platform::readFile(file);
        EXPECT_EQ(bytes.find(before), std::string::npos) << file;
        EXPECT_NE(bytes.find(after), std::string::npos) << file;
        EXPECT_NE(bytes.find("unchanged-Secret"), std::string::npos) << file;
        EXPECT_EQ(modeOf(file), 0600u) << file;
    }
    std::filesystem::remove(store.stateFile());
    EXPECT_EQ(store.load(), state);  // the previous copy routes with the new password
}

// A state file damaged inside a password is logged and kept aside, and not one byte of the
// password reaches the log.
TEST(EngineFilesTest, AStateFileDamagedInAPasswordKeepsItOutOfTheLog) {
    const std::string secret = "Hunter2-Secret-9f3c";
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1000, ProxyKind::socks5, "user")};
    state.secrets[id(1).text()] = secret;
    const std::string whole = json::encodeText(state);
    const auto at = whole.find(secret);
    ASSERT_NE(at, std::string::npos);
    struct Row {
        const char* what;
        std::string contents;
    };
    const Row rows[] = {
        {"cut off inside the password", whole.substr(0, at + secret.size() - 3)},
        {"a control character inside it", whole.substr(0, at + 7) + '\x01' + whole.substr(at + 7)},
        {"its closing quote lost", whole.substr(0, at + secret.size()) + whole.substr(at + secret.size() + 1)},
        {"a broken escape inside it", whole.substr(0, at + 7) + "\\q" + whole.substr(at + 7)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness;
        const StateStore store(harness.settings().stateFolder);
        store.prepareFolder();
        platform::writeFileAtomically(store.stateFile(), row.contents, 0600);
        ASSERT_EQ(harness.start(), std::nullopt);
        const std::string log = harness.log.text();
        EXPECT_NE(log.find("engine-state.json could not be read"), std::string::npos) << log;
        // Not even the password's first few bytes.
        EXPECT_EQ(log.find(secret.substr(0, 5)), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace vorlane
