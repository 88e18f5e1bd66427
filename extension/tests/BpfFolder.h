#pragma once
// A BPF file system of the test's own, in the machine's mount namespace (the daemon's `ip netns
// exec` namespace goes with each run), where the daemon pins its kernel programs
// (`--bpf-folder`), so that they stay while it is away; unmounting it detaches whatever is still
// pinned there.
#include <filesystem>
#include <string>

#include "testkit/Subprocess.h"

namespace vorlane::testsupport {

class BpfFolder {
public:
    explicit BpfFolder(std::string path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        mounted_ = testkit::runCommand({"mount", "-t", "bpf", "bpf", path_}).exitCode == 0;
    }
    ~BpfFolder() {
        if (mounted_) testkit::runCommand({"umount", "-l", path_});
    }
    BpfFolder(const BpfFolder&) = delete;
    BpfFolder& operator=(const BpfFolder&) = delete;
    bool mounted() const { return mounted_; }
    std::string pins() const { return path_ + "/vorlane"; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace vorlane::testsupport
