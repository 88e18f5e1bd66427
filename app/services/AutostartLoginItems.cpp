#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "app/services/AppFiles.h"
#include "app/services/LoginItems.h"
#include "engine/model/Brand.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

// Desktop Entry quoting of one Exec argument.
std::string quoted(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

AutostartLoginItems::AutostartLoginItems(std::string autostartFolder, std::string executable)
    : folder_(std::move(autostartFolder)), executable_(std::move(executable)) {}

std::string AutostartLoginItems::entryPath() const { return folder_ + "/" + std::string(Brand::appID) + ".desktop"; }

std::optional<std::string> AutostartLoginItems::registerApp() {
    try {
        makePrivateFolders(folder_);
        const std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(Brand::name) +
                                  "\nExec=" + quoted(executable_) + " " + std::string(kLoginArgument) +
                                  "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
        platform::writeFileAtomically(entryPath(), entry, 0644);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

std::optional<std::string> AutostartLoginItems::unregisterApp() {
    if (::unlink(entryPath().c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
}

bool AutostartLoginItems::isEnabled() const {
    std::ifstream entry(entryPath());
    if (!entry) return false;
    std::string line;
    while (std::getline(entry, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace vorlane
