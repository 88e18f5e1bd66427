// The folders above a private folder: another user who may change one of them may move the
// folder away or put a link in its place, so nothing checked of the folder itself would hold.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/PrivateFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed with the object.
struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vorlane-private-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

TEST(PrivateFolderTest, AFolderIsSafeOnlyWhereNoOtherUserMayChangeTheFoldersAboveIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (folders of another user)";
    struct Row {
        const char* what;
        mode_t parentMode;
        uid_t parentOwner;
        bool throughLink;  // the path names the parent by a link to it
        const char* problem;  // the start of the reason; null: safe
    };
    const Row rows[] = {
        {"root's, closed to others", 0755, 0, false, nullptr},
        {"open to all but sticky, as /tmp", 01777, 0, false, nullptr},
        {"open to all", 0777, 0, false, "the folder above it, "},
        {"open to its group", 0775, 0, false, "the folder above it, "},
        {"another user's", 0755, 65534, false, "the folder above it, "},
        {"open to all, named through a link", 0777, 0, true, "the folder above it, "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Scratch folder;
        ASSERT_FALSE(folder.path.empty());
        const std::string parent = folder.file("parent");
        fs::create_directory(parent);
        ASSERT_EQ(::chown(parent.c_str(), row.parentOwner, row.parentOwner), 0);
        ASSERT_EQ(::chmod(parent.c_str(), row.parentMode), 0);
        std::string named = parent;
        if (row.throughLink) {
            named = folder.file("link");
            fs::create_directory_symlink(parent, named);
        }
        const auto problem = foldersAboveProblem(named + "/state");
        if (!row.problem) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->rfind(row.problem, 0), 0u) << *problem;
        EXPECT_NE(problem->find(parent), std::string::npos) << *problem;
    }
}

}  // namespace
}  // namespace vorlane::platform
