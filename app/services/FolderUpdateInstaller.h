#pragma once
// Updates an app that lives in a folder of its own (unpacked from a .tar.gz, owned by the user):
// the new package is unpacked beside the folder, checked to hold the program, and swapped with
// the folder in one atomic rename, so the folder is always either the old app or the new one.
// The old content is removed afterwards.
//
// The feed's build number is not covered by the package's signature, so the build is read from
// inside the verified package: it holds the file kBuildFile with its build number, and a package
// that is not newer than the running build is refused (a feed cannot roll the app back to an
// older signed release).
#include <cstdint>
#include <optional>
#include <string>

#include "app/services/BackgroundWork.h"
#include "app/services/UpdateInstaller.h"

namespace vorlane {

class FolderUpdateInstaller final : public UpdateInstaller {
public:
    static constexpr const char* kPackageType = "application/gzip";
    // The file at the package's top that holds its build number (decimal digits, a line end
    // allowed).
    static constexpr const char* kBuildFile = "build-number";

    // `folder`: the app's folder; `program`: the path inside it that a package must hold;
    // `currentBuild`: the running build, which a package must be newer than.
    FolderUpdateInstaller(std::string folder, std::string program, std::int64_t currentBuild, BackgroundWork& work);

    std::string packageType() const override { return kPackageType; }
    // The signature was checked in this process, whose rights the install has: not again.
    void install(std::string package, std::string signature, Done done) override;

    // The whole step on the calling thread; absent on success (tests call it directly).
    static std::optional<std::string> installNow(const std::string& package, const std::string& folder,
                                                 const std::string& program, std::int64_t currentBuild);

private:
    std::string folder_;
    std::string program_;
    std::int64_t currentBuild_;
    BackgroundWork& work_;
};

}  // namespace vorlane
