#include "platform/linux/ResolvConf.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace vorlane::platform::ResolvConf {
namespace {

// An IPv4 or IPv6 address, the latter perhaps with a "%" and its scope (fe80::1%eth0). The
// system's resolver skips any other word after "nameserver".
bool isAddress(const std::string& word) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, word.c_str(), bytes) == 1) return true;
    const std::string address = word.substr(0, word.find('%'));
    return inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

}  // namespace

std::vector<std::string> parse(std::string_view text) {
    std::vector<std::string> servers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (words >> keyword >> address && keyword == "nameserver" && isAddress(address)) servers.push_back(address);
    }
    return servers;
}

std::vector<std::string> read(const std::string& path) {
    std::ifstream file(path);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

}  // namespace vorlane::platform::ResolvConf
