// Replacing a file written in pieces: the pieces in order, or the old file when producing them
// fails halfway.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/AtomicFile.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileInPieces : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorlane-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        path_ = (folder_ / "file.json").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    std::string path_;
};

TEST_F(AtomicFileInPieces, WritesThePiecesInOrderWithTheMode) {
    writeFileAtomically(path_, "old");
    const std::string large(300'000, 'x');  // more than one write may take
    writeFileAtomically(path_, [&large](const ContentsSink& write) {
        write("{");
        write(large);
        write("");
        write("}");
    }, 0640);
    EXPECT_EQ(readFile(path_), "{" + large + "}");
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileInPieces, AFailureWhileProducingKeepsTheOldFileAndLeavesNoTemporaryOne) {
    writeFileAtomically(path_, "old");
    EXPECT_THROW(writeFileAtomically(path_,
                                     [](const ContentsSink& write) {
                                         write("half of it");
                                         throw std::runtime_error("cannot encode");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(readFile(path_), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"file.json"});
}

}  // namespace
}  // namespace vorlane::platform
