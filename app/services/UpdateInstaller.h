#pragma once
// The last step of an update: a package whose signature has been checked is put in place. The
// package's bytes are handed over as downloaded, with the feed's signature of them; the
// installer never sees one that failed the check, and one that installs with other rights than
// the app's checks the signature again on its side.
#include <functional>
#include <optional>
#include <string>

namespace vorlane {

class UpdateInstaller {
public:
    // Absent on success, else a sentence for the person (the installed app is then unchanged).
    using Done = std::function<void(std::optional<std::string> error)>;

    virtual ~UpdateInstaller() = default;
    // The enclosure type this installer takes ("application/vnd.debian.binary-package", ...).
    virtual std::string packageType() const = 0;
    // Installs, away from the GUI thread; `done` runs later on the main thread, exactly once.
    virtual void install(std::string package, std::string signature, Done done) = 0;
};

}  // namespace vorlane
