#pragma once
#include <filesystem>
#include <string>

namespace vorlane::testkit {

// A fresh folder under $TMPDIR (or /tmp), removed with everything inside when destroyed.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // `path()` + "/" + relative.
    std::string file(const std::string& relative) const { return path_ + "/" + relative; }
    std::filesystem::path operator/(const std::string& relative) const { return std::filesystem::path(path_) / relative; }
    // Writes a file (creating its folders) with the given permissions and returns its path.
    std::string write(const std::string& relative, const std::string& contents,
                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write) const;

private:
    std::string path_;
};

}  // namespace vorlane::testkit
