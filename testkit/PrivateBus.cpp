#include "testkit/PrivateBus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vorlane::testkit {
namespace {

// Anyone may own any name and send anything; no service files, so nothing is activated.
std::string configuration(const std::string& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" + socket + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

}  // namespace

PrivateBus::PrivateBus(const std::string& folder) {
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << configuration(folder + "/bus");
    // Forks once it listens: the address it prints is ready for clients.
    const std::string command =
        "dbus-daemon --config-file=" + config + " --fork --nopidfile --print-address=1 --print-pid=1";
    FILE* output = ::popen(command.c_str(), "r");
    if (!output) return;
    char line[512];
    if (std::fgets(line, sizeof line, output)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, output)) pid_ = std::atoi(line);
    ::pclose(output);
    if (pid_ <= 0) address_.clear();
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

}  // namespace vorlane::testkit
