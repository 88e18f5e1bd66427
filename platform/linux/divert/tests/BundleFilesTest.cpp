// What a user's bundle paths lead to, looked at as that user on the user's own worker: a file
// named by a user is opened once, as a path only, and read only where it is a regular file
// (never a device or a FIFO another user swapped in for it); a folder the user cannot search
// hides a file as a missing one does; a user whose file system does not answer holds up no other
// user's looks, and their own only for the bounded wait.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/BundleFiles.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kAliceUid = 64301, kBobUid = 64302;

// A folder of its own under the system's temporary folder (open to others to search, as a home's
// parent is), removed with the object.
struct BundleScratch {
    BundleScratch() {
        std::string pattern = (fs::temp_directory_path() / "vorlane-bundles-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
        ::chmod(path.c_str(), 0755);
    }
    ~BundleScratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// An executable's first bytes with the AppImage mark.
const std::string kImageHeader = std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11) + std::string(53, '\0');

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A bundle path that another thread keeps turning, by renames, from an AppImage into a link to
// a FIFO or a device and back (as a user may do to their own bundle while the daemon looks at
// it): however often it is looked at, neither is ever opened (the watch on each sees every open
// but one as a path only), and the image is still read as one whenever it is there.
TEST(BundleFilesTest, AFileSwappedForALinkToAFifoOrADeviceIsNeverOpened) {
    BundleScratch scratch;
    const std::string bundle = scratch.file("Foo.AppImage"), image = scratch.file("image"), fifo = scratch.file("fifo");
    writeFile(image, kImageHeader, 0755);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> targets{fifo};
    // A stand-in of a device whose open would do something (a watchdog is armed by an open):
    // the null device's numbers.
    const std::string device = scratch.file("device");
    if (::geteuid() == 0 && ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back(device);
    const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    for (const auto& target : targets) ASSERT_GE(::inotify_add_watch(watch.get(), target.c_str(), IN_OPEN), 0) << target;

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (std::size_t round = 0; !stop; ++round) {
            const std::string next = scratch.file("next");
            ::unlink(next.c_str());
            if (round % 2 == 0) {
                [[maybe_unused]] const int linked = ::symlink(targets[(round / 2) % targets.size()].c_str(), next.c_str());
            } else {
                [[maybe_unused]] const int linked = ::link(image.c_str(), next.c_str());
            }
            ::rename(next.c_str(), bundle.c_str());
        }
    });
    int images = 0, looks = 0;
    for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until; ++looks)
        images += lookAtBundle(bundle).image ? 1 : 0;
    stop = true;
    swapper.join();

    int opens = 0;
    char events[4096];
    for (ssize_t n; (n = ::read(watch.get(), events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    EXPECT_EQ(opens, 0) << "in " << looks << " looks";
    EXPECT_GT(images, 0) << "in " << looks << " looks";

    // Named directly, a FIFO is there (a file, not an image) and is not opened either.
    const auto direct = lookAtBundle(fifo);
    EXPECT_TRUE(direct.file);
    EXPECT_FALSE(direct.image);
    EXPECT_EQ(::read(watch.get(), events, sizeof events), -1);
}

// Each user's paths are looked at with that user's permissions: in a folder closed to Bob, the
// file there and a missing one read alike for him (not found), while its owner and root find
// the file; a folder of Bob's own is his to look into. The worker's identity is its own again
// after each look: root's next look reaches the closed folder.
TEST(BundleFilesTest, APathIsLookedAtAsItsUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (folders of other users)";
    BundleScratch scratch;
    const std::string closed = scratch.file("alice"), own = scratch.file("bob");
    fs::create_directories(closed + "/App");
    fs::create_directories(own + "/App");
    writeFile(closed + "/App/app", "#!/bin/sh\n", 0755);
    writeFile(own + "/App/app", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chown(closed.c_str(), kAliceUid, kAliceUid), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    ASSERT_EQ(::chown(own.c_str(), kBobUid, kBobUid), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    const std::string there = closed + "/App/app", missing = closed + "/App/gone";

    BundleFiles files;
    const auto bobs = files.look(kBobUid, {there, missing, own + "/App/app"}, 5s);
    ASSERT_EQ(bobs.size(), 3u);
    for (const auto& answer : {bobs[0], bobs[1]}) {
        EXPECT_FALSE(answer.file) << answer.path;
        EXPECT_FALSE(answer.folder) << answer.path;
        EXPECT_EQ(answer.error, "No such file or directory") << answer.path;
    }
    EXPECT_TRUE(bobs[2].file);
    for (const std::uint32_t user : {kAliceUid, 0u}) {
        const auto found = files.look(user, {there, missing}, 5s);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_TRUE(found[0].file) << user;
        EXPECT_TRUE(found[0].folder) << user;
        EXPECT_EQ(found[0].name, "app");
        EXPECT_FALSE(found[1].file) << user;
        EXPECT_TRUE(found[1].folder) << user;  // missing, but its place is known
    }
    EXPECT_TRUE(files.look(0, {there}, 5s)[0].file);
}

// A FUSE mount whose server never answers: every lookup in it waits until the connection ends
// (its descriptor closed).
class StalledMount {
public:
    explicit StalledMount(const BundleScratch& scratch) : folder_(scratch.file("mount")) {
        fs::create_directories(folder_);
        server_ = UniqueFd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
        if (!server_) return;
        const std::string options = "fd=" + std::to_string(server_.get()) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        mounted_ = ::mount("stall", folder_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~StalledMount() { end(); }
    bool mounted() const { return mounted_; }
    // The server goes: what waits on it ends.
    void end() {
        server_.reset();
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
    UniqueFd server_;
    bool mounted_ = false;
};

// Bob's bundle lies on a file system that does not answer: his look waits the bounded time and
// answers "not yet found" for a path never answered, his next look does not wait at all (his
// worker is still held), and Alice's looks meanwhile answer at once. Once the file system
// gives up, so does Bob's look.
TEST(BundleFilesTest, AUserWhoseFileSystemDoesNotAnswerHoldsUpNoOtherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a FUSE mount)";
    BundleScratch scratch;
    StalledMount mount(scratch);
    if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here";
    const std::string alices = scratch.file("app");
    writeFile(alices, "#!/bin/sh\n", 0755);

    BundleFiles files;
    const auto timed = [&](std::uint32_t user, const std::string& path, std::chrono::milliseconds wait) {
        const auto started = std::chrono::steady_clock::now();
        const auto answer = files.look(user, {path}, wait).at(0);
        return std::make_pair(answer, std::chrono::steady_clock::now() - started);
    };
    const auto [first, firstTook] = timed(kBobUid, mount.file("App/app"), 500ms);
    EXPECT_EQ(first.error, BundleFiles::kNotYetFound);
    EXPECT_LT(firstTook, 3s);
    // His worker has been on that look longer than this wait: nothing is waited for.
    const auto [again, againTook] = timed(kBobUid, mount.file("App/app"), 300ms);
    EXPECT_EQ(again.error, BundleFiles::kNotYetFound);
    EXPECT_LT(againTook, 150ms);
    for (int round = 0; round < 3; ++round) {
        const auto [alice, took] = timed(kAliceUid, alices, 2000ms);
        EXPECT_TRUE(alice.file);
        EXPECT_LT(took, 1s);
    }

    mount.end();
    bool answered = false;
    for (const auto until = std::chrono::steady_clock::now() + 20s; !answered && std::chrono::steady_clock::now() < until;) {
        answered = files.look(kBobUid, {mount.file("App/app")}, 500ms).at(0).error != BundleFiles::kNotYetFound;
        if (!answered) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace vorlane::platform
