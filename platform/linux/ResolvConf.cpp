#include "platform/linux/ResolvConf.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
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

constexpr int kMostTimeoutSeconds = 30;
constexpr int kMostAttempts = 5;

// The number after `prefix` in an option word ("timeout:3"), clamped to 0...most.
std::optional<int> optionValue(const std::string& word, std::string_view prefix, int most) {
    if (!word.starts_with(prefix)) return std::nullopt;
    int value = 0;
    const char* first = word.data() + prefix.size();
    const char* last = word.data() + word.size();
    if (std::from_chars(first, last, value).ec != std::errc()) return std::nullopt;
    return std::clamp(value, 0, most);
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return text.str();
}

}  // namespace

Retries parseRetries(std::string_view text) {
    Retries retries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, word;
        if (!(words >> keyword) || keyword != "options") continue;
        while (words >> word) {
            if (word.starts_with('#') || word.starts_with(';')) break;
            if (const auto seconds = optionValue(word, "timeout:", kMostTimeoutSeconds))
                retries.timeout = std::chrono::seconds(std::max(*seconds, 1));
            if (const auto attempts = optionValue(word, "attempts:", kMostAttempts)) retries.attempts = std::max(*attempts, 1);
        }
    }
    return retries;
}

Retries readRetries(const std::string& path) { return parseRetries(fileText(path)); }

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

std::vector<std::string> read(const std::string& path) { return parse(fileText(path)); }

}  // namespace vorlane::platform::ResolvConf
