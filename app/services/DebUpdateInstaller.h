#pragma once
// Updates an app installed from a .deb: the package is written to a private folder and handed,
// with its signature, to the update helper's "install-deb" verb through pkexec, which checks the
// signature against the build's key and the package's version against the installed one as root
// and gives the package to the system's installer. The helper runs asynchronously; the GUI
// thread never waits for it.
#include <memory>
#include <string>

#include <QObject>

#include "app/services/UpdateInstaller.h"

namespace vorlane {

class DebUpdateInstaller final : public QObject, public UpdateInstaller {
    Q_OBJECT
public:
    static constexpr const char* kPackageType = "application/vnd.debian.binary-package";
    static constexpr const char* kVerb = "install-deb";

    // `pkexec` empty: the helper is run directly (tests, which run as root).
    DebUpdateInstaller(std::string helper, std::string pkexec = "pkexec", QObject* parent = nullptr);

    std::string packageType() const override { return kPackageType; }
    void install(std::string package, std::string signature, Done done) override;

private:
    std::string helper_;
    std::string pkexec_;
};

}  // namespace vorlane
