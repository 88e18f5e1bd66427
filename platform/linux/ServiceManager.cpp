#include "platform/linux/ServiceManager.h"

#include <systemd/sd-daemon.h>

namespace vorlane::platform::serviceManager {
namespace {

// Newlines would start another assignment of the notification.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

void notify(const std::string& message) { (void)::sd_notify(0, message.c_str()); }

}  // namespace

void ready(const std::string& text) { notify("READY=1\nSTATUS=" + oneLine(text)); }

void stopping() { notify("STOPPING=1"); }

void status(const std::string& text) { notify("STATUS=" + oneLine(text)); }

}  // namespace vorlane::platform::serviceManager
