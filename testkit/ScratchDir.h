#pragma once
#include <filesystem>
#include <string>

namespace vorlane::testkit {

// A fresh folder under the system's temporary folder (mkdtemp), removed with everything in it
// when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes a file (creating its folders) and returns its path; `mode` sets its permissions.
    std::filesystem::path write(const std::string& relative, const std::string& contents,
                                std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write) const;

private:
    std::filesystem::path path_;
};

}  // namespace vorlane::testkit
