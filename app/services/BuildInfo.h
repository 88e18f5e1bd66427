#pragma once
// What this build of the app is: its identifier, the version shown to people, the build number
// that orders releases, and the public key that update packages must be signed with. The values
// are fixed when the program is built; classes take a BuildInfo so tests can hand in their own.
#include <cstdint>
#include <string>

namespace vorlane {

struct BuildInfo {
    std::string identifier;  // "com.vorlane.app"
    std::string version;     // the short version, "1.4.0"
    std::int64_t build = 0;  // grows with every release
    // The Ed25519 public key of update packages, base64 of its 32 raw bytes; empty in a build made
    // from source, which never updates itself.
    std::string updateKey;

    // The values compiled into this program.
    static const BuildInfo& compiled();

    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

}  // namespace vorlane
