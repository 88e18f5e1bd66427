// Replacing a file written in pieces: the pieces in order, or the old file when producing them
// fails halfway; and reading a private file that must be a regular file of its own.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/AtomicFile.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileInPieces : public ::testing::Test {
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

// A private file is read only when it is a regular file at its own path: a link there is not
// followed and a FIFO or a folder is refused at once, so that someone who put one there can
// neither redirect the reader nor keep it waiting (each read runs in a child that a hang would
// end).
TEST_F(AtomicFileInPieces, APrivateFileIsReadOnlyWhenItIsARegularFileOfItsOwn) {
    const std::string elsewhere = (folder_ / "elsewhere.json").string();
    writeFileAtomically(elsewhere, "planted");
    struct Row {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* expected;  // the contents, or the start of the refusal
    };
    const Row rows[] = {
        {"a regular file", [](const std::string& path) { writeFileAtomically(path, "{\"at\": 1}"); }, "{\"at\": 1}"},
        {"a link to a file", [&](const std::string& path) { fs::create_symlink(elsewhere, path); }, "threw: open "},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, "threw: not a regular file"},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }, "threw: not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(path_);
        row.make(path_);
        const std::string read = testing::inChild([&] { return readRegularFile(path_); }, 5);
        EXPECT_EQ(read.rfind(row.expected, 0), 0u) << read;
    }
}

}  // namespace
}  // namespace vorlane::platform
