// The daemon's owner lookup against real sockets: the holder of a connection (a child process
// of the test, one of another user), a connection that does not exist or whose holder is gone
// ("unknown", which callers refuse), and, with the kernel's records of pinned processes, the
// maker of a connection whose program has already exited, and a connection recorded before a
// restart of the programs.
#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "engine/model/ApplicationRule.h"
#include "extension/linux/KernelSocketOwners.h"
#include "extension/linux/LinuxFlowSource.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"
#include "extension/linux/tests/LoopbackConnections.h"
#include "extension/linux/tests/PinnedNamespaces.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "platform/linux/tests/InChild.h"
#include "testkit/FileFacts.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using LookOutcome = SocketOwnerLookup::Look::Outcome;
using testsupport::connecting;
using testsupport::kShell;
using testsupport::Listener;

// As a gateway asks: a quick look, and a search where the look leaves one.
std::optional<SocketOwner> ownerOf(SocketOwnerLookup& owners, std::uint16_t clientPort, std::uint16_t serverPort) {
    const auto look = owners.look(SocketEnds::loopback(clientPort, serverPort, true));
    if (look.outcome == LookOutcome::owner) return look.owner;
    if (look.outcome == LookOutcome::unknown || look.socket == 0) return std::nullopt;
    return owners.search(look.socket, true);
}

TEST(KernelSocketOwnersTest, TellsTheHolderAndItsUserAndNothingOfAConnectionGone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (another user's process)";
    Listener listener;
    KernelSocketOwners owners;

    auto mine = std::make_optional<testkit::ChildProcess>(connecting({}, kShell, listener.port()));
    const std::uint16_t minePort = listener.accept();
    ASSERT_NE(minePort, 0);
    const auto found = ownerOf(owners, minePort, listener.port());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->process.pid, mine->pid());
    EXPECT_EQ(found->path, canonicalPath(kShell));
    EXPECT_EQ(found->program, "bash");
    EXPECT_EQ(found->userID, 0u);

    testkit::ChildProcess theirs(
        connecting({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, kShell, listener.port()));
    const std::uint16_t theirPort = listener.accept();
    ASSERT_NE(theirPort, 0);
    const auto other = ownerOf(owners, theirPort, listener.port());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->process.pid, theirs.pid());
    EXPECT_EQ(other->userID, 65534u);

    // No such connection: unknown at once, without a search.
    EXPECT_EQ(owners.look(SocketEnds::loopback(minePort, static_cast<std::uint16_t>(listener.port() + 1), true)).outcome,
              LookOutcome::unknown);
    // Its holder gone (the socket is closed; the connection lingers in the kernel): unknown.
    mine.reset();
    EXPECT_EQ(ownerOf(owners, minePort, listener.port()), std::nullopt);
}

// With the kernel's records, a pinned program's connection is told by its record, also after
// the program exited (no process holds the socket any more: a search of the processes would
// find nobody), and as often as it is asked. A process no rule pins has no record; its holder
// is searched among the processes, and the look names the socket's user. Run in a network
// namespace of its own, where the programs tag sockets.
TEST(KernelSocketOwnersTest, APinnedProgramsConnectionIsToldByItsRecordAfterTheProgramExited) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    testkit::TemporaryFolder folder;
    const std::string app = folder.file("Pinned");
    std::filesystem::create_directories(app);
    std::filesystem::copy_file(kShell, app + "/bash");
    std::filesystem::permissions(app + "/bash", std::filesystem::perms::owner_all);
    const std::string bundle = canonicalPath(app);

    const std::string result = platform::testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "skip: no network namespace";
        if (testkit::runCommand({"ip", "link", "set", "lo", "up"}).exitCode != 0) return "skip: no loopback";
        auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        std::shared_ptr<platform::PinnedProcesses> records = std::move(std::get<0>(loaded));
        if (!records->pin({{bundle, 0}}).empty()) return "the bundle was not pinned";
        KernelSocketOwners owners;
        owners.useRecords(records);
        std::string failures;
        Listener listener;

        testkit::ChildProcess pinned(connecting({}, bundle + "/bash", listener.port(), false));
        const pid_t pid = pinned.pid();
        const std::uint16_t port = listener.accept();
        if (port == 0) return "no connection from the pinned program";
        if (!pinned.waitForExit(10s)) return "the pinned program did not exit";
        const auto look = owners.look(SocketEnds::loopback(port, listener.port(), true));
        if (look.outcome != LookOutcome::owner) failures += "no owner from the record; ";
        if (look.owner.path != bundle + "/bash") failures += "path " + look.owner.path + "; ";
        if (look.owner.program != "bash") failures += "program " + look.owner.program + "; ";
        if (look.owner.process.pid != pid) failures += "another pid; ";
        if (look.owner.userID != 0u) failures += "another user; ";
        if (owners.look(SocketEnds::loopback(port, listener.port(), true)).owner.process.pid != pid)
            failures += "the record did not answer again; ";

        testkit::ChildProcess unpinned(connecting({}, kShell, listener.port()));
        const std::uint16_t other = listener.accept();
        const auto unrecorded = owners.look(SocketEnds::loopback(other, listener.port(), true));
        if (unrecorded.outcome != LookOutcome::unrecorded || unrecorded.socket == 0) failures += "an unpinned socket had a record; ";
        const auto searched = owners.search(unrecorded.socket, true);
        if (!searched || searched->process.pid != unpinned.pid() || searched->path != canonicalPath(kShell))
            failures += "the unpinned holder was not found; ";
        // A socket without a record still names its user, whose rules on sites decide its flows.
        if (unrecorded.owner.userID != 0u) failures += "an unrecorded socket named no user; ";
        testkit::ChildProcess theirs(
            connecting({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, kShell, listener.port()));
        const std::uint16_t theirPort = listener.accept();
        if (owners.look(SocketEnds::loopback(theirPort, listener.port(), false)).owner.userID != 65534u)
            failures += "another user's unrecorded socket named another user; ";
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// A daemon that starts again takes over the programs and their records from the pin folder, and
// takes flows before its first pin numbers the bundles. A connection a pinned program made
// before then is still a pinned app's: its holder is asked (found by the search), or, with the
// program gone, it is unknown (refused); never "unrecorded", which would leave it to the system
// and send it out directly. Run in network and mount namespaces of its own (a BPF file system
// for the pins that goes with the child).
TEST(KernelSocketOwnersTest, AConnectionRecordedBeforeARestartIsNeverTakenForNoPinnedAppsBeforeTheFirstPin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    testkit::TemporaryFolder folder;
    const std::string bundle = testsupport::shellBundle(folder, "Pinned");
    const std::string bpfFolder = folder.file("bpf");

    const std::string result = testsupport::inOwnNamespaces(bpfFolder, [&]() -> std::string {
        const std::string pins = bpfFolder + "/vorlane";
        auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark, platform::ProcessTable::system(), pins);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto first = std::move(std::get<0>(loaded));
        if (!first->pin({{bundle, 0}}).empty()) return "the bundle was not pinned";
        Listener listener;
        testkit::ChildProcess stays(connecting({}, bundle + "/bash", listener.port()));
        const std::uint16_t held = listener.accept();
        testkit::ChildProcess leaves(connecting({}, bundle + "/bash", listener.port(), false));
        const std::uint16_t left = listener.accept();
        if (held == 0 || left == 0) return "no connection from the pinned program";
        if (!leaves.waitForExit(10s)) return "the pinned program did not exit";

        first.reset();  // the daemon is gone: what it pinned stays
        auto again = platform::PinnedProcesses::load(kTagMark, kExemptMark, platform::ProcessTable::system(), pins);
        if (auto* why = std::get_if<std::string>(&again)) return "no second load: " + *why;
        KernelSocketOwners owners;
        owners.useRecords(std::move(std::get<0>(again)));
        std::string failures;
        const auto look = owners.look(SocketEnds::loopback(held, listener.port(), true));
        if (look.outcome == LookOutcome::unrecorded) failures += "a pinned program's connection was left to the system; ";
        const auto found = look.outcome == LookOutcome::owner ? std::optional(look.owner)
                           : look.socket != 0                 ? owners.search(look.socket, true)
                                                              : std::nullopt;
        if (!found || found->process.pid != stays.pid() || found->path != bundle + "/bash")
            failures += "the pinned holder was not found; ";
        if (owners.look(SocketEnds::loopback(left, listener.port(), true)).outcome != LookOutcome::unknown)
            failures += "the connection of a pinned program that exited was not unknown; ";
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// A pinned app's datagram socket, and another user's pinned app making and closing sockets by
// the hundred thousand beside it (many more than any table of records keyed by socket would
// hold): the app's socket is still told by its record, which lives with the socket. And a
// socket that carries the tag but whose record is gone is unknown (its flow refused), never
// taken for no pinned app's. Run in network and mount namespaces of their own, the programs'
// maps pinned where the test can reach them.
class SocketRecordsTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kNobody = 65534;
    static constexpr int kFlood = 200000;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
        namespace fs = std::filesystem;
        constexpr auto kReadable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
        root_ = fs::canonical(folder_.path()).string();
        fs::permissions(root_, kReadable);
        for (const auto* name : {"Mine", "Theirs"}) {
            const std::string bundle = root_ + "/" + name;
            fs::create_directories(bundle);
            fs::permissions(bundle, kReadable);
            fs::copy_file(fs::canonical("/usr/bin/python3"), bundle + "/python3");
            fs::permissions(bundle + "/python3", kReadable);
        }
    }

    // Root's pinned app: a datagram socket connected to port 9, its port printed; it stays.
    testkit::ChildProcess datagramApp(const std::string& output) const {
        return testkit::ChildProcess({root_ + "/Mine/python3", "-c",
                                      "import socket, time\n"
                                      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                      "s.connect(('127.0.0.1', 9))\n"
                                      "print(s.getsockname()[1], flush=True)\n"
                                      "time.sleep(600)\n"},
                                     {.outputFile = output});
    }
    static std::uint16_t portIn(const std::string& output) {
        for (int tries = 0; tries < 1500; ++tries) {
            const std::string text = testkit::fileText(output);
            if (text.find('\n') != std::string::npos) return static_cast<std::uint16_t>(std::stoi(text));
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }
    static SocketEnds datagramEnds(std::uint16_t port) {
        const auto own = platform::SocketAddress::make("127.0.0.1", port);
        const auto peer = platform::SocketAddress::make("127.0.0.1", 9);
        auto ends = SocketEnds::of(IPPROTO_UDP, own->get(), peer->get());
        ends.user = true;
        return ends;
    }

    testkit::TemporaryFolder folder_;
    std::string root_;
};

TEST_F(SocketRecordsTest, AnotherUsersSocketsNeverPushOutAPinnedSocketsRecord) {
    const std::string output = folder_.file("mine.out");
    const std::string result = testsupport::inOwnNamespaces(folder_.file("bpf"), [&]() -> std::string {
        auto loaded = testsupport::loadIn(folder_.file("bpf") + "/vorlane");
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        std::shared_ptr<platform::PinnedProcesses> records = std::move(std::get<0>(loaded));
        if (!records->pin({{root_ + "/Mine", 0}, {root_ + "/Theirs", kNobody}}).empty()) return "not pinned";
        KernelSocketOwners owners;
        owners.useRecords(records);
        auto mine = datagramApp(output);
        const std::uint16_t port = portIn(output);
        if (port == 0) return "the app did not start: " + testkit::fileText(output);
        const auto before = owners.look(datagramEnds(port));
        if (before.outcome != LookOutcome::owner || before.owner.path != root_ + "/Mine/python3")
            return "the app's socket was not told before: " + before.owner.path;
        const auto flood = testkit::runCommand(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", root_ + "/Theirs/python3", "-c",
             "import socket\n"
             "for _ in range(" + std::to_string(kFlood) + "):\n"
             "    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close()\n"},
            300s);
        if (flood.exitCode != 0) return "the other user's app failed: " + flood.output;
        // Their sockets were recorded as theirs (the flood pushed records, had they a table).
        if (records->failures().socketsNotRecorded != 0) return "sockets went unrecorded";
        const auto after = owners.look(datagramEnds(port));
        if (after.outcome != LookOutcome::owner || after.owner.path != root_ + "/Mine/python3" ||
            after.owner.process.pid != mine.pid())
            return "the app's socket lost its owner beside the other user's sockets";
        return "ok";
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

TEST_F(SocketRecordsTest, ATaggedSocketWithoutItsRecordIsUnknownNeverNoPinnedAppsOwn) {
    const std::string output = folder_.file("mine.out");
    const std::string pins = folder_.file("bpf") + "/vorlane";
    const std::string result = testsupport::inOwnNamespaces(folder_.file("bpf"), [&]() -> std::string {
        auto loaded = testsupport::loadIn(pins);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        std::shared_ptr<platform::PinnedProcesses> records = std::move(std::get<0>(loaded));
        if (!records->pin({{root_ + "/Mine", 0}}).empty()) return "not pinned";
        KernelSocketOwners owners;
        owners.useRecords(records);
        auto mine = datagramApp(output);
        const std::uint16_t port = portIn(output);
        if (port == 0) return "the app did not start: " + testkit::fileText(output);
        if (owners.look(datagramEnds(port)).outcome != LookOutcome::owner) return "the app's socket was not told";
        // Its record removed from the socket's storage, through a copy of its descriptor.
        const platform::UniqueFd map(bpf_obj_get((pins + "/owners").c_str()));
        const auto process = platform::pidfd::open(mine.pid());
        if (!map || !process) return "no map or process";
        bool removed = false;
        for (const auto& socket : platform::ProcessTable::system().sockets(mine.pid()).value_or(
                 std::vector<platform::SocketDescriptor>{})) {
            const auto copy = platform::pidfd::copyOf(process.get(), socket.fd);
            const int descriptor = copy.get();
            if (copy && bpf_map_delete_elem(map.get(), &descriptor) == 0) removed = true;
        }
        if (!removed) return "no record was removed";
        const auto look = owners.look(datagramEnds(port));
        if (look.outcome != LookOutcome::unknown)
            return "a tagged socket without its record was told as " +
                   std::string(look.outcome == LookOutcome::unrecorded ? "no pinned app's" : "an owner's");
        return "ok";
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
