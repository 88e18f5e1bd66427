#pragma once
// The daemon's configuration file (/etc/vorlane/extension.json):
//   {"engineVersion": 10, "allowedUids": [1000], "socketGroup": 1000, "bypassProbe": "1.1.1.1:443"}
// "engineVersion" is what the app wrote, compared with the running engine at start;
// "allowedUids" are the users besides root whose programs may talk to the daemon and use its
// browser gateways; "socketGroup" (optional) is the group that may open the control socket
// (mode 0660), which the users of "allowedUids" belong to. Without it only root may.
// "bypassProbe" (optional) is where the around-VPN check connects over the physical interface,
// an address and a port ("[2001:db8::1]:443" for IPv6); 1.1.1.1:443 without it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/support/Json.h"

namespace vorlane {

struct ExtensionConfig {
    // The whole document as read, absent when the file is missing or unreadable.
    std::optional<Json> document;
    std::set<uid_t> allowedUids;
    std::optional<gid_t> socketGroup;
    // Where the around-VPN check connects: an IP address and a port.
    std::string bypassProbeHost = "1.1.1.1";
    std::uint16_t bypassProbePort = 443;
    // Why the file could not be used; the daemon then serves root only.
    std::optional<std::string> problem;

    // Whether programs of this user may talk to the daemon: root, or one of the allowed uids.
    bool serves(uid_t uid) const { return uid == 0 || allowedUids.contains(uid); }

    // A missing file is no problem (an empty configuration); a malformed one is.
    static ExtensionConfig load(const std::string& path);
    // Throws json::DecodeError.
    static ExtensionConfig parse(std::string_view text);
};

}  // namespace vorlane
