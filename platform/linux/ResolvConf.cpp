#include "platform/linux/ResolvConf.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace vorlane::platform {
namespace {

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

}  // namespace

std::vector<std::string> ResolvConf::parse(std::string_view text) {
    std::vector<std::string> servers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (words >> keyword >> address && keyword == "nameserver") servers.push_back(address);
    }
    return servers;
}

std::vector<std::string> ResolvConf::systemServers() const {
    const auto text = readFile(paths_.resolvConf);
    return text ? parse(*text) : std::vector<std::string>{};
}

std::vector<std::string> ResolvConf::interfaceServers(const std::string&) const {
    if (const auto upstream = readFile(paths_.upstream)) return parse(*upstream);
    std::vector<std::string> servers;
    for (auto& server : systemServers()) {
        if (!isLoopback(server)) servers.push_back(std::move(server));
    }
    return servers;
}

}  // namespace vorlane::platform
