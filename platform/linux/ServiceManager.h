#pragma once
// Telling the service manager how the daemon fares (systemd's notification socket, for a unit
// of Type=notify). Without a service manager waiting ($NOTIFY_SOCKET unset) each call does
// nothing.
#include <string>

namespace vorlane::platform::serviceManager {

// The daemon serves: systemd counts the unit as started from now on.
void ready(const std::string& status);
// The daemon has begun its stop sequence.
void stopping();
// A line for `systemctl status`.
void status(const std::string& text);

}  // namespace vorlane::platform::serviceManager
