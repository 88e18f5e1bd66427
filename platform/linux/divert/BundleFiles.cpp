#include "platform/linux/divert/BundleFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <set>

#include "platform/CanonicalPath.h"
#include "platform/linux/ImageMark.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/ThreadFileIdentity.h"

namespace vorlane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long an answer is kept after its path was last asked for.
constexpr auto kKeptFor = std::chrono::minutes(10);

// `path` opened as a path only (no file is opened: a device, a FIFO or a file system's file
// never learns of it), no link followed at its end. (Not openat2: the unit's sandbox refuses it,
// as a call whose flags a filter cannot read.)
UniqueFd openPath(const std::string& path, int flags) {
    return UniqueFd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
}

// Why nothing is at a path: one the user cannot reach is not found, as a missing one is.
std::string missing(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ELOOP:
        return std::strerror(ENOENT);
    default:
        return std::strerror(error);
    }
}

}  // namespace

BundleFile lookAtBundle(const std::string& path) {
    BundleFile answer;
    answer.path = canonicalPath(path);
    const auto slash = answer.path.rfind('/');
    answer.name = answer.path.substr(slash + 1);
    struct stat status {};
    if (const UniqueFd file = openPath(answer.path, 0); !file) {
        answer.error = missing(errno);
    } else if (::fstat(file.get(), &status) != 0 || S_ISLNK(status.st_mode)) {
        // A link where the resolved path had none: it changed meanwhile, and is looked at again.
        answer.error = missing(ENOENT);
    } else {
        answer.file = fileKeyOf(status);
        answer.image = S_ISREG(status.st_mode) && isImageFile(file.get());
    }
    if (answer.path == "/") return answer;
    const UniqueFd folder = openPath(slash == 0 ? std::string("/") : answer.path.substr(0, slash), O_DIRECTORY);
    struct stat folderStatus {};
    if (!folder || ::fstat(folder.get(), &folderStatus) != 0) return answer;
    const FileKey key = fileKeyOf(folderStatus);
    // The root of a file system mounted there is held by no folder of its own file system.
    if (!answer.file || answer.file->dev == key.dev) answer.folder = key;
    return answer;
}

struct BundleFiles::User {
    std::mutex lock;
    std::condition_variable looked;
    std::map<std::string, BundleFile> answers;
    std::map<std::string, Clock::time_point> asked;  // when each path was last asked for
    std::set<std::string> wanted;                     // for the next look
    bool queued = false;
    std::optional<Clock::time_point> busySince;  // the look under way began then
    std::uint64_t looks = 0;                     // ended
    std::uint64_t changes = 0;
};

BundleFiles& BundleFiles::system() {
    // Never destroyed: a look that a file system holds forever must not hold up the exit. A
    // child forked from the process has none of its workers: it makes a set of its own.
    static std::mutex lock;
    static BundleFiles* files = nullptr;
    static pid_t owner = 0;
    const std::lock_guard guard(lock);
    if (!files || owner != ::getpid()) {
        files = new BundleFiles;
        owner = ::getpid();
    }
    return *files;
}

BundleFiles::BundleFiles() = default;
BundleFiles::~BundleFiles() { workers_.stop(); }

std::shared_ptr<BundleFiles::User> BundleFiles::userState(std::uint32_t user) {
    const std::lock_guard guard(lock_);
    auto& state = users_[user];
    if (!state) state = std::make_shared<User>();
    return state;
}

std::uint64_t BundleFiles::changes(std::uint32_t user) const {
    std::shared_ptr<User> state;
    {
        const std::lock_guard guard(lock_);
        const auto found = users_.find(user);
        if (found == users_.end()) return 0;
        state = found->second;
    }
    const std::lock_guard guard(state->lock);
    return state->changes;
}

void BundleFiles::lookAtWanted(std::uint32_t user, const std::shared_ptr<User>& state) {
    std::set<std::string> paths;
    {
        const std::lock_guard guard(state->lock);
        state->queued = false;
        state->busySince = Clock::now();
        paths.swap(state->wanted);
    }
    {
        const ThreadFileIdentity identity(user);
        // Each answer is kept as it is made: one path that does not answer holds up no other's.
        for (const auto& path : paths) {
            BundleFile answer = lookAtBundle(path);
            const std::lock_guard guard(state->lock);
            auto [known, added] = state->answers.try_emplace(path, answer);
            if (added || known->second != answer) {
                known->second = std::move(answer);
                ++state->changes;
            }
        }
    }
    const std::lock_guard guard(state->lock);
    state->busySince.reset();
    ++state->looks;
    const auto now = Clock::now();
    std::erase_if(state->asked, [&](const auto& entry) {
        if (now - entry.second < kKeptFor) return false;
        state->answers.erase(entry.first);
        return true;
    });
    state->looked.notify_all();
}

BundleFiles::Answers BundleFiles::look(const Paths& paths, std::chrono::milliseconds wait) {
    const auto now = Clock::now();
    const auto deadline = now + wait;
    struct Waiting {
        std::uint32_t user;
        std::shared_ptr<User> state;
        std::uint64_t looks;  // the count of looks once the paths were looked at
        bool waits;
    };
    std::vector<Waiting> waiting;
    for (const auto& [user, list] : paths) {
        auto state = userState(user);
        bool post = false;
        Waiting each{user, state, 0, true};
        {
            const std::lock_guard guard(state->lock);
            for (const auto& path : list) {
                state->wanted.insert(path);
                state->asked[path] = now;
            }
            // A look under way has taken its paths already: the next one looks at these.
            each.looks = state->looks + (state->busySince ? 2 : 1);
            each.waits = !state->busySince || now - *state->busySince <= wait;
            post = !std::exchange(state->queued, true);
        }
        if (post) workers_.post(user, [user = user, state] { lookAtWanted(user, state); });
        waiting.push_back(std::move(each));
    }
    Answers answers;
    for (const auto& each : waiting) {
        std::unique_lock guard(each.state->lock);
        if (each.waits) each.state->looked.wait_until(guard, deadline, [&] { return each.state->looks >= each.looks; });
        auto& list = answers[each.user];
        for (const auto& path : paths.at(each.user)) {
            const auto found = each.state->answers.find(path);
            if (found != each.state->answers.end()) {
                list.push_back(found->second);
            } else {
                BundleFile unknown;
                unknown.path = path;
                unknown.error = std::string(kNotYetFound);
                list.push_back(std::move(unknown));
            }
        }
    }
    return answers;
}

std::vector<BundleFile> BundleFiles::look(std::uint32_t user, const std::vector<std::string>& paths,
                                          std::chrono::milliseconds wait) {
    auto answers = look(Paths{{user, paths}}, wait);
    return std::move(answers[user]);
}

}  // namespace vorlane::platform
