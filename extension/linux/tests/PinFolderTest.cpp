// The folder of the pinned kernel programs, on a BPF file system mounted as the kernel does by
// default (mode 1777: any user may make folders there): another user (nobody, by runuser) who
// makes it first or plants something in it never gets the daemon to pin there, to trust what is
// there, or to take away what is theirs; and once the daemon's own folder holds its pins, that
// user can neither remove them nor put links in their place. Each case runs in network and
// mount namespaces of its own, with a BPF file system of its own.
#include <bpf/bpf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "extension/linux/LinuxFlowSource.h"
#include "extension/linux/tests/PinnedNamespaces.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using testsupport::inOwnNamespaces;
using testsupport::Loaded;
using testsupport::loadIn;

// A shell command line run as the user nobody; its exit status.
int asNobody(const std::string& command) {
    return testkit::runCommand({"runuser", "-u", "nobody", "--", "sh", "-c", command}).exitCode;
}

TEST(PinFolderTest, AFolderAnotherUserPlantedIsNeverTrustedAndTheDaemonsOwnIsTheirsToLeaveAlone) {
    if (::geteuid() != 0 || testkit::runCommand({"sh", "-c", "command -v runuser"}).exitCode != 0)
        GTEST_SKIP() << "needs root and runuser";
    testkit::TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);  // nobody reaches the BPF file system in it
    const std::string bpf = folder.file("bpf");
    const std::string result = inOwnNamespaces(bpf, [&]() -> std::string {
        struct stat status {};
        if (::stat(bpf.c_str(), &status) != 0 || (status.st_mode & 07777) != 01777)
            return "skip: the BPF file system is not of the kernel's default mode";

        // Made first by another user: refused with the reason, nothing pinned, and left as it is.
        const std::string theirs = bpf + "/vorlane";
        if (asNobody("mkdir -m 0777 " + theirs) != 0) return "nobody could not make the folder";
        auto refused = loadIn(theirs);
        const auto* why = std::get_if<std::string>(&refused);
        if (!why) return "a folder another user made was used";
        if (why->rfind(std::string(platform::PinnedProcesses::kFolderRefused), 0) != 0 ||
            why->find("owned by another user") == std::string::npos)
            return "refused as: " + *why;
        if (!std::filesystem::is_empty(theirs)) return "something was pinned in their folder";
        if (platform::PinnedProcesses::pinnedIn(theirs)) return "their folder was taken for pins";
        if (platform::PinnedProcesses::anyPinnedIn(theirs)) return "their folder was taken for some pins";
        if (auto error = platform::PinnedProcesses::unpin(theirs)) return "unpin: " + *error;
        if (!std::filesystem::exists(theirs)) return "their folder was taken away";

        // The daemon's own folder: its pins stay whatever that user tries.
        const std::string ours = bpf + "/ours";
        if (platform::PinnedProcesses::anyPinnedIn(ours)) return "pins were found before any load";
        {
            auto loaded = loadIn(ours);
            if (auto* failed = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *failed;
        }
        if (!platform::PinnedProcesses::pinnedIn(ours)) return "our pins are not found";
        for (const std::string& attempt : {"rm -f " + ours + "/link_pinned_exec", "rm -rf " + ours,
                                           "ln -sf /dev/null " + ours + "/link_pinned_exec",
                                           "mv " + ours + " " + bpf + "/moved"})
            if (asNobody(attempt + " 2>/dev/null") == 0) return "nobody could: " + attempt;
        if (!platform::PinnedProcesses::pinnedIn(ours)) return "our pins went";

        // What is not the daemon's link under a link's name is not trusted: a link of the file
        // system, or another object pinned there.
        const std::string pin = ours + "/link_pinned_exec";
        const std::string kept = ours + "/kept";
        if (::rename(pin.c_str(), kept.c_str()) != 0) return "cannot move a pin";
        if (::symlink(kept.c_str(), pin.c_str()) != 0) return "cannot put a link";
        if (platform::PinnedProcesses::pinnedIn(ours)) return "a link of the file system was trusted as a pin";
        // The others are still pinned: some of a last run's programs stay.
        if (!platform::PinnedProcesses::anyPinnedIn(ours)) return "the pins beside a missing one were not found";
        ::unlink(pin.c_str());
        const platform::UniqueFd map(bpf_obj_get((ours + "/config").c_str()));
        if (!map || bpf_obj_pin(map.get(), pin.c_str()) != 0) return "cannot pin a map";
        if (platform::PinnedProcesses::pinnedIn(ours)) return "a map was trusted as a link";
        ::unlink(pin.c_str());
        if (::rename(kept.c_str(), pin.c_str()) != 0) return "cannot move the pin back";
        if (!platform::PinnedProcesses::pinnedIn(ours)) return "our own pin is not found again";
        if (auto error = platform::PinnedProcesses::unpin(ours)) return "unpin ours: " + *error;
        if (platform::PinnedProcesses::anyPinnedIn(ours)) return "pins were found after unpinning";
        return "ok";
    });
    if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
