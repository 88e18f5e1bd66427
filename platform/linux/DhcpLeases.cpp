#include "platform/linux/DhcpLeases.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;

bool isIPv4Text(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string leaseText(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return text.str();
}

// The IPv4 addresses among the words of `list` (separated by commas and white space).
std::vector<std::string> serversIn(std::string list) {
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream words(list);
    std::vector<std::string> servers;
    for (std::string word; words >> word;)
        if (isIPv4Text(word)) servers.push_back(word);
    return servers;
}

struct Candidate {
    fs::file_time_type written;
    std::vector<std::string> servers;
};

}  // namespace

std::vector<std::string> DhcpLeases::defaultFolders() {
    return {"/var/lib/dhcp", "/var/lib/dhclient", "/var/lib/NetworkManager", "/run/systemd/netif/leases"};
}

std::optional<std::vector<std::string>> DhcpLeases::parseDhclient(std::string_view text, std::string_view interfaceName) {
    std::optional<std::vector<std::string>> found;
    std::string quotedName(1, '"');
    quotedName.append(interfaceName).push_back('"');
    std::size_t at = 0;
    while ((at = text.find("lease", at)) != std::string_view::npos) {
        const auto open = text.find('{', at);
        if (open == std::string_view::npos) break;
        const auto close = text.find('}', open);
        const std::string_view block = text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
        at = close == std::string_view::npos ? text.size() : close + 1;
        std::istringstream lines{std::string(block)};
        bool ours = false;
        std::optional<std::vector<std::string>> servers;
        for (std::string line; std::getline(lines, line, ';');) {
            std::istringstream words(line);
            std::string first, second;
            words >> first >> second;
            if (first == "interface" && second == quotedName) ours = true;
            if (first == "option" && second == "domain-name-servers") {
                std::string rest;
                std::getline(words, rest);
                servers = serversIn(rest);
            }
        }
        if (ours && servers && !servers->empty()) found = std::move(servers);  // later leases are newer
    }
    return found;
}

std::optional<std::vector<std::string>> DhcpLeases::parseKeyValue(std::string_view text) {
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("DNS=")) continue;
        auto servers = serversIn(line.substr(4));
        if (!servers.empty()) return servers;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> DhcpLeases::linkServers(const std::string& interfaceName,
                                                                unsigned interfaceIndex) const {
    std::optional<Candidate> newest;
    auto consider = [&](const fs::path& path, std::optional<std::vector<std::string>> servers) {
        std::error_code error;
        const auto written = fs::last_write_time(path, error);
        if (!servers || error) return;
        if (!newest || written > newest->written) newest = Candidate{written, std::move(*servers)};
    };
    const std::string index = std::to_string(interfaceIndex);
    for (const auto& folder : folders_) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (!entry.is_regular_file(error)) continue;
            const std::string name = entry.path().filename().string();
            if (name == index) {
                consider(entry.path(), parseKeyValue(leaseText(entry.path())));  // systemd-networkd
            } else if (name.starts_with("internal-") && name.ends_with("-" + interfaceName + ".lease")) {
                consider(entry.path(), parseKeyValue(leaseText(entry.path())));  // NetworkManager's own client
            } else if (name.ends_with(".leases") || name.ends_with(".lease")) {
                consider(entry.path(), parseDhclient(leaseText(entry.path()), interfaceName));
            }
        }
    }
    if (!newest) return std::nullopt;
    return newest->servers;
}

}  // namespace vorlane::platform
