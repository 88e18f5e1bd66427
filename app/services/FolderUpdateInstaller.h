#pragma once
// Updates an app that lives in a folder of its own (unpacked from a .tar.gz, owned by the user):
// the new package is unpacked beside the folder, checked to hold the program, and swapped with
// the folder in one atomic rename, so the folder is always either the old app or the new one.
// The old content is removed afterwards.
#include <string>

#include "app/services/BackgroundWork.h"
#include "app/services/UpdateInstaller.h"

namespace vorlane {

class FolderUpdateInstaller final : public UpdateInstaller {
public:
    static constexpr const char* kPackageType = "application/gzip";

    // `folder`: the app's folder; `program`: the path inside it that a package must hold.
    FolderUpdateInstaller(std::string folder, std::string program, BackgroundWork& work);

    std::string packageType() const override { return kPackageType; }
    // The signature was checked in this process, whose rights the install has: not again.
    void install(std::string package, std::string signature, Done done) override;

    // The whole step on the calling thread; absent on success (tests call it directly).
    static std::optional<std::string> installNow(const std::string& package, const std::string& folder,
                                                 const std::string& program);

private:
    std::string folder_;
    std::string program_;
    BackgroundWork& work_;
};

}  // namespace vorlane
