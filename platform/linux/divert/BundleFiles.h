#pragma once
// What the bundle paths of each user's app rules lead to, looked at as that user: on the user's
// own worker (UserWorkers.h), with the thread's file-system identity taken as the user's
// (ThreadFileIdentity.h), so that one user's paths never hold up the daemon or another user
// (a file system of theirs that does not answer, a chain of links) and never tell one user
// what another's private folders hold (a path the user cannot reach is not found, as a missing
// one is). Each file is opened once, without following a link at its place (O_PATH: no
// device is ever opened), and read (for the AppImage mark) only when it is a regular file,
// through that same open file.
//
// Answers are kept: a caller waits for a look a bounded time, and takes the last answer of a
// path whose look has not ended by then; a path never answered is "not yet found". Usable from
// several threads at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/ProcessView.h"
#include "platform/linux/divert/UserWorkers.h"

namespace vorlane::platform {

// What a bundle path leads to, as its user sees it.
struct BundleFile {
    std::string path;  // canonical, resolved as the user (the path as given while not yet looked at)
    // The file or folder there; absent where there is none the user can reach.
    std::optional<FileKey> file;
    // Where it is: the folder holding it on its own file system, and its name. Absent at the
    // root of a file system, and where the user can reach no folder holding it.
    std::optional<FileKey> folder;
    std::string name;
    bool image = false;  // a regular file with the AppImage mark (platform/linux/ImageMark.h)
    std::string error;   // why there is no file: "No such file or directory", or kNotYetFound
    friend bool operator==(const BundleFile&, const BundleFile&) = default;
};

class BundleFiles {
public:
    static constexpr std::string_view kNotYetFound = "not yet found";

    // The daemon's one set: the flow source's kernel programs and the rules' index take the
    // same answers from it.
    static BundleFiles& system();

    BundleFiles();
    ~BundleFiles();
    BundleFiles(const BundleFiles&) = delete;
    BundleFiles& operator=(const BundleFiles&) = delete;

    using Paths = std::map<std::uint32_t, std::vector<std::string>>;
    using Answers = std::map<std::uint32_t, std::vector<BundleFile>>;
    // The answers for each user's paths (in their order), each user's looked at again now on
    // that user's worker. Waits for the looks at most `wait`, and not at all for a user whose
    // worker is still on a look it began more than `wait` ago (a file system of theirs that does
    // not answer); a path not looked at by then keeps its last answer.
    Answers look(const Paths& paths, std::chrono::milliseconds wait);
    std::vector<BundleFile> look(std::uint32_t user, const std::vector<std::string>& paths, std::chrono::milliseconds wait);
    // A count that grows whenever an answer of the user's changes.
    std::uint64_t changes(std::uint32_t user) const;

private:
    struct User;
    std::shared_ptr<User> userState(std::uint32_t user);
    // Looks at the paths asked for since the last look, on the user's worker.
    static void lookAtWanted(std::uint32_t user, const std::shared_ptr<User>& state);

    mutable std::mutex lock_;  // guards users_
    std::map<std::uint32_t, std::shared_ptr<User>> users_;
    UserWorkers workers_;
};

// What `path` leads to for the calling thread (looked at with its permissions).
BundleFile lookAtBundle(const std::string& path);

}  // namespace vorlane::platform
