// What a daemon that starts again makes of the kernel programs an earlier one pinned: pinned maps
// of another layout are replaced, while a load that fails for any other reason leaves the
// pinned programs and maps as they were (still holding what the earlier run pinned); a socket
// recorded under the earlier run is never credited to the bundle that now has its number, nor
// left unrecorded by a load beside the earlier run's programs; and what the programs could not
// write (a full process table) is counted. Each runs in network and
// mount namespaces of its own, with a BPF file system for the pins that goes with them.
#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include "engine/model/ApplicationRule.h"
#include "extension/linux/KernelSocketOwners.h"
#include "extension/linux/LinuxFlowSource.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"
#include "extension/linux/tests/LoopbackConnections.h"
#include "extension/linux/tests/PinnedNamespaces.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"
#include "platform/linux/tests/InChild.h"
#include "testkit/Eventually.h"
#include "testkit/FileFacts.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using LookOutcome = SocketOwnerLookup::Look::Outcome;
using testsupport::connecting;
using testsupport::kShell;
using testsupport::inOwnNamespaces;
using testsupport::Listener;
using testsupport::Loaded;
using testsupport::loadIn;
using testsupport::recordOfSocket;
using testsupport::shellBundle;
using testsupport::socketOf;

// Whether the map pinned at `path` holds any entry; absent when there is no map there.
std::optional<bool> holdsEntries(const std::string& path) {
    const platform::UniqueFd map(bpf_obj_get(path.c_str()));
    if (!map) return std::nullopt;
    std::uint64_t key = 0;
    return bpf_map_get_next_key(map.get(), nullptr, &key) == 0;
}

// Each case: an earlier run pins a bundle in the folder, something is done to what it pinned,
// then a new run loads over it. Only maps of another layout are replaced (what they held is
// lost, and the load says why); a load that fails for another reason (here: no right to use
// BPF at all) leaves every pinned map and program in place, and what they held with them.
TEST(PinnedProgramsRestartTest, ALoadOverAnEarlierRunsPinsReplacesOnlyMapsOfAnotherLayout) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct Case {
        const char* name;
        std::function<void(const std::string& pins)> before;  // done to the pins before the load
        bool withoutCapabilities;
        const char* replaced;  // what the load says of the maps it replaced; null: none
        bool earlierEntriesKept;
    };
    const auto otherRecords = [](const std::string& pins) {
        // The map of closed connections' records of a version whose records were smaller.
        ::unlink((pins + "/released").c_str());
        const platform::UniqueFd map(bpf_map_create(BPF_MAP_TYPE_LRU_HASH, "released", 8, 8, 16, nullptr));
        if (map) bpf_obj_pin(map.get(), (pins + "/released").c_str());
    };
    const auto otherLayout = [](const std::string& pins) {
        // Settings of the same size, written by a version whose maps meant something else.
        const platform::UniqueFd config(bpf_obj_get((pins + "/config").c_str()));
        platform::pinned::settings settings{};
        const std::uint32_t zero = 0;
        if (config && bpf_map_lookup_elem(config.get(), &zero, &settings) == 0) {
            settings.layout = 1;
            bpf_map_update_elem(config.get(), &zero, &settings, BPF_ANY);
        }
    };
    const Case cases[] = {
        {"the same layout", [](const std::string&) {}, false, nullptr, true},
        {"a map of another size", otherRecords, false, "released: value size 8", false},
        {"settings of another layout", otherLayout, false, "config: layout 1", false},
        {"no right to use BPF", [](const std::string&) {}, true, nullptr, true},
    };
    testkit::TemporaryFolder folder;
    const std::string bpfFolder = folder.file("bpf");
    const std::string result = inOwnNamespaces(bpfFolder, [&]() -> std::string {
        std::string failures;
        int number = 0;
        for (const auto& each : cases) {
            const std::string pins = bpfFolder + "/run" + std::to_string(++number);
            const std::string name = std::string(each.name) + ": ";
            {
                auto earlier = loadIn(pins);
                if (auto* why = std::get_if<std::string>(&earlier)) return "the kernel programs did not load: " + *why;
                if (!std::get<0>(earlier)->pin({{folder.path(), 0}}).empty()) return "the bundle was not pinned";
            }
            each.before(pins);
            std::string outcome;
            if (each.withoutCapabilities) {
                outcome = platform::testing::inChild([&]() -> std::string {
                    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                    __user_cap_data_struct none[2] = {};
                    if (::syscall(SYS_capset, &header, none) != 0) return "capabilities kept";
                    auto loaded = loadIn(pins);
                    return std::holds_alternative<std::string>(loaded) ? "failed" : "loaded";
                });
            } else {
                auto loaded = loadIn(pins);
                if (auto* why = std::get_if<std::string>(&loaded)) {
                    outcome = "failed: " + *why;
                } else {
                    const auto& replaced = std::get<0>(loaded)->replacedMaps();
                    outcome = "loaded";
                    if (!each.replaced && replaced) failures += name + "replaced (" + *replaced + "); ";
                    if (each.replaced && (!replaced || replaced->find(each.replaced) == std::string::npos))
                        failures += name + "replaced for " + replaced.value_or("nothing") + "; ";
                }
            }
            if (outcome != (each.withoutCapabilities ? "failed" : "loaded")) failures += name + outcome + "; ";
            // Every program is still pinned, and every map, holding what the earlier run put
            // there or not.
            if (!platform::PinnedProcesses::pinnedIn(pins)) failures += name + "a program is no longer pinned; ";
            for (const char* map : {"programs", "processes", "active", "owners", "released", "config", "failures"})
                if (!std::filesystem::exists(pins + "/" + map)) failures += name + map + " is no longer pinned; ";
            if (holdsEntries(pins + "/active") != std::optional(each.earlierEntriesKept))
                failures += name + (each.earlierEntriesKept ? "the earlier run's bundles were lost; "
                                                            : "the earlier run's bundles were kept; ");
            if (const auto error = platform::PinnedProcesses::unpin(pins)) return *error;
        }
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// The earlier run pinned A, whose connections it recorded; A is dropped while no daemon runs and
// the new run pins B, which gets the number A had. A's connection is still A's: its holder is
// asked (A, which no rule pins now), or, the holder gone, it is unknown (refused); never B's,
// which would send it by B's route. A's new connections carry no tag any more; B's are B's.
TEST(PinnedProgramsRestartTest, ARecordOfAnEarlierRunIsNeverCreditedToTheBundleThatNowHasItsNumber) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    testkit::TemporaryFolder folder;
    const std::string bundleA = shellBundle(folder, "A");
    const std::string bundleB = shellBundle(folder, "B");
    const std::string bpfFolder = folder.file("bpf");

    const std::string result = inOwnNamespaces(bpfFolder, [&]() -> std::string {
        const std::string pins = bpfFolder + "/vorlane";
        auto loaded = loadIn(pins);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto first = std::move(std::get<0>(loaded));
        if (!first->pin({{bundleA, 0}}).empty()) return "A was not pinned";
        Listener listener;
        testkit::ChildProcess stays(connecting({}, bundleA + "/bash", listener.port()));
        const std::uint16_t held = listener.accept();
        testkit::ChildProcess leaves(connecting({}, bundleA + "/bash", listener.port(), false));
        const std::uint16_t left = listener.accept();
        if (held == 0 || left == 0) return "no connection from A";
        if (!leaves.waitForExit(10s)) return "A did not exit";

        first.reset();  // the daemon is gone: what it pinned stays
        auto again = loadIn(pins);
        if (auto* why = std::get_if<std::string>(&again)) return "no second load: " + *why;
        std::shared_ptr<platform::PinnedProcesses> records = std::move(std::get<0>(again));
        if (!records->pin({{bundleB, 0}}).empty()) return "B was not pinned";
        KernelSocketOwners owners;
        owners.useRecords(records);
        std::string failures;

        const auto look = owners.look(SocketEnds::loopback(held, listener.port(), true));
        const auto found = look.outcome == LookOutcome::owner ? std::optional(look.owner)
                           : look.socket != 0                 ? owners.search(look.socket, true)
                                                              : std::nullopt;
        if (found && found->path.starts_with(bundleB)) failures += "A's connection was credited to B; ";
        if (!found || found->process.pid != stays.pid() || found->path != bundleA + "/bash")
            failures += "A's holder was not found; ";
        const auto gone = owners.look(SocketEnds::loopback(left, listener.port(), true));
        if (gone.outcome == LookOutcome::owner && gone.owner.path.starts_with(bundleB))
            failures += "the connection of an A that exited was credited to B; ";
        else if (gone.outcome != LookOutcome::unknown)
            failures += "the connection of an A that exited was not unknown; ";

        testkit::ChildProcess newA(connecting({}, bundleA + "/bash", listener.port()));
        const std::uint16_t fresh = listener.accept();
        if (owners.look(SocketEnds::loopback(fresh, listener.port(), true)).outcome != LookOutcome::unrecorded)
            failures += "A, no longer pinned, still has its connections recorded; ";
        testkit::ChildProcess b(connecting({}, bundleB + "/bash", listener.port()));
        const std::uint16_t ofB = listener.accept();
        const auto lookB = owners.look(SocketEnds::loopback(ofB, listener.port(), true));
        if (lookB.outcome != LookOutcome::owner || lookB.owner.path != bundleB + "/bash")
            failures += "B's connection was not B's; ";
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// When the programs cannot be pinned again, the daemon runs with a load of its own beside the
// earlier run's pinned programs, which stay attached (and keep tagging what that run pinned). A
// connection of an app both pin is tagged by whichever runs first; the daemon's load still
// records it, so that it is known as a pinned app's and never left to the system.
TEST(PinnedProgramsRestartTest, ALoadBesideAnEarlierRunsPinnedProgramsStillRecordsWhatBothTag) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    testkit::TemporaryFolder folder;
    const std::string bundle = shellBundle(folder, "Pinned");
    const std::string bpfFolder = folder.file("bpf");

    const std::string result = inOwnNamespaces(bpfFolder, [&]() -> std::string {
        const std::string pins = bpfFolder + "/vorlane";
        {
            auto earlier = loadIn(pins);
            if (auto* why = std::get_if<std::string>(&earlier)) return "the kernel programs did not load: " + *why;
            if (!std::get<0>(earlier)->pin({{bundle, 0}}).empty()) return "the bundle was not pinned";
        }
        auto beside = platform::PinnedProcesses::load(kTagMark, kExemptMark);
        if (auto* why = std::get_if<std::string>(&beside)) return "no load beside: " + *why;
        std::shared_ptr<platform::PinnedProcesses> records = std::move(std::get<0>(beside));
        if (!records->pin({{bundle, 0}}).empty()) return "the bundle was not pinned beside";
        KernelSocketOwners owners;
        owners.useRecords(records);
        Listener listener;
        testkit::ChildProcess app(connecting({}, bundle + "/bash", listener.port()));
        const std::uint16_t port = listener.accept();
        if (port == 0) return "no connection from the pinned program";
        const auto look = owners.look(SocketEnds::loopback(port, listener.port(), true));
        if (look.outcome != LookOutcome::owner || look.owner.path != bundle + "/bash")
            return "the pinned program's connection was not recorded by the load beside";
        return "ok";
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// A script of a pinned folder started while no daemon runs, through an interpreter, by a name
// the kernel cannot follow (its opened name is longer than the kernel reads): it awaits a
// daemon, held. The next run starts beside it; until its first pin() has put the bundles in
// place, nothing places the script (a place decided then would be none, and the kernel would let
// it out). Every socket the script makes meanwhile, every 50 ms, keeps its record, and each is
// the folder's once the bundles are in place.
TEST(PinnedProgramsRestartTest, AScriptStartedWhileNoDaemonRunsIsHeldUntilTheNextRunsBundlesAreInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    testkit::TemporaryFolder folder;
    // Above the bundle, folders whose names make the script's full name longer than 512 bytes.
    std::string deep = folder.path();
    while (deep.size() < 600) deep += "/folder-of-a-long-name-of-a-test";
    const std::string bundle = deep + "/App";
    std::filesystem::create_directories(bundle);
    const std::string cookies = folder.file("cookies"), done = folder.file("done");
    std::ofstream(bundle + "/main.py") << "import os, socket, time\n"
                                          "kept = []\n"
                                          "while not os.path.exists('" << done << "'):\n"
                                          "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                          "    kept.append(s)\n"
                                          "    with open('" << cookies << "', 'a') as out:\n"
                                          "        out.write(str(int.from_bytes(s.getsockopt(socket.SOL_SOCKET, 57, 8), 'little')) + '\\n')\n"
                                          "    time.sleep(0.05)\n";
    const std::string bpfFolder = folder.file("bpf");
    const auto cookiesSoFar = [&] {
        std::vector<std::uint64_t> read;
        std::istringstream lines(testkit::fileText(cookies));
        for (std::uint64_t cookie = 0; lines >> cookie;) read.push_back(cookie);
        return read;
    };

    const std::string result = inOwnNamespaces(bpfFolder, [&]() -> std::string {
        const std::string pins = bpfFolder + "/vorlane";
        {
            auto earlier = loadIn(pins);
            if (auto* why = std::get_if<std::string>(&earlier)) return "the kernel programs did not load: " + *why;
            if (!std::get<0>(earlier)->pin({{bundle, 0}}).empty()) return "the bundle was not pinned";
        }
        // No daemon now: the script starts and waits, held, for one to place it.
        testkit::ChildProcess script({"/usr/bin/env", "-C", bundle, "/usr/bin/python3", "-u", "main.py"});
        if (!testkit::eventually([&] { return !cookiesSoFar().empty(); }, 30s)) return "the script made no socket";
        std::string failures;
        {
            // Read without a daemon's object: the record as the kernel wrote it.
            const platform::UniqueFd owners(bpf_obj_get((pins + "/owners").c_str()));
            platform::pinned::owner_record record{};
            const auto first = socketOf(script.pid(), cookiesSoFar().front());
            int key = first.get();
            if (!owners || !first || bpf_map_lookup_elem(owners.get(), &key, &record) != 0)
                return "the script's first socket was not recorded while no daemon ran";
            if (!(record.flags & platform::pinned::kUndecided))
                return "the kernel placed the script on its own: nothing here waits for a daemon";
        }
        auto again = loadIn(pins);
        if (auto* why = std::get_if<std::string>(&again)) return "no second load: " + *why;
        auto records = std::move(std::get<0>(again));
        // Several of its sweeps and whatever the kernel told it, before the first pin.
        std::this_thread::sleep_for(2s);
        if (!records->pin({{bundle, 0}}).empty()) return "the bundle was not pinned again";
        const auto pinnedAt = cookiesSoFar().size();
        std::this_thread::sleep_for(1s);
        // Its sockets, each as a flow of it would find it, while it runs.
        const auto made = cookiesSoFar();
        if (made.size() <= pinnedAt) return "the script made no socket after the pin";
        std::size_t unrecorded = 0, notTheFolders = 0;
        for (const auto cookie : made) {
            const auto read = recordOfSocket(*records, script.pid(), cookie);
            if (!read.owner) {
                ++unrecorded;
                continue;
            }
            const auto place = records->placed(*read.owner, true);
            if (!place || place->kind != platform::SocketOwner::Kind::pinned || place->bundle != bundle) ++notTheFolders;
        }
        if (unrecorded) failures += std::to_string(unrecorded) + " of " + std::to_string(made.size()) + " sockets went untagged; ";
        if (notTheFolders) failures += std::to_string(notTheFolders) + " sockets were not the folder's; ";
        std::ofstream{done};
        if (!script.waitForExit(10s)) return "the script did not end";
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// With the kernel's table of pinned processes full, a pinned process forked or started is not
// noted (its sockets go untagged): the programs count each such failure, for the daemon to
// report, instead of passing over it.
TEST(PinnedProgramsRestartTest, APinnedProcessTheFullTableCannotHoldIsCounted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    testkit::TemporaryFolder folder;
    const std::string bundle = shellBundle(folder, "Pinned");
    const std::string bpfFolder = folder.file("bpf");
    const std::string fifo = folder.file("go");
    if (::mkfifo(fifo.c_str(), 0600) != 0) GTEST_SKIP() << "no fifo";

    const std::string result = inOwnNamespaces(bpfFolder, [&]() -> std::string {
        const std::string pins = bpfFolder + "/vorlane";
        auto loaded = loadIn(pins);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto pinned = std::move(std::get<0>(loaded));
        if (!pinned->pin({{bundle, 0}}).empty()) return "the bundle was not pinned";
        if (pinned->failures() != platform::PinnedProcesses::Failures{}) return "failures before any";
        const platform::UniqueFd table(bpf_obj_get((pins + "/processes").c_str()));
        if (!table) return "no process table pinned";

        // A pinned shell noted while there is room, which forks once told to.
        testkit::ChildProcess waiting({bundle + "/bash", "-c", "read -t 20 line < " + fifo + "; /usr/bin/true & wait"});
        std::uint32_t pid = static_cast<std::uint32_t>(waiting.pid());
        platform::pinned::process_entry entry{};
        if (!testkit::eventually([&] { return bpf_map_lookup_elem(table.get(), &pid, &entry) == 0; }, 10s))
            return "the pinned shell was not noted";
        // Filled with processes that cannot exist (beyond the largest process id); again after
        // a pinned process left (its exit frees its place).
        std::uint32_t fake = 0x40000000;
        const auto fill = [&] {
            while (bpf_map_update_elem(table.get(), &fake, &entry, BPF_NOEXIST) == 0) ++fake;
        };
        fill();

        std::string failures;
        {
            const platform::UniqueFd go(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
            if (!go || ::write(go.get(), "go\n", 3) != 3) return "the shell was not told";
        }
        // (Other programs of root's that the kernel places meanwhile, anywhere on the machine,
        // may be counted too: the counts only grow.)
        if (!waiting.waitForExit(10s)) return "the pinned shell did not end";
        const auto afterFork = pinned->failures().processesNotEntered;
        if (afterFork < 1) failures += "a fork not noted was not counted; ";
        fill();
        testkit::ChildProcess started({bundle + "/bash", "-c", "exit 0"});
        if (!started.waitForExit(10s)) return "the pinned program did not end";
        if (pinned->failures().processesNotEntered <= afterFork) failures += "an exec not noted was not counted; ";
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
