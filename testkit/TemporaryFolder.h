#pragma once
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
    // Writes a file (creating its folders) and returns its path.
    std::string write(const std::string& relative, const std::string& contents) const;

private:
    std::string path_;
};

}  // namespace vorlane::testkit
