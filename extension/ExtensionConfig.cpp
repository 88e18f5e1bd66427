#include "extension/ExtensionConfig.h"

#include <cerrno>
#include <charconv>
#include <tuple>
#include <system_error>

#include "engine/support/IPLiteral.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

// A uid or gid: a whole number that fits the system's id type; -1 means "nobody" to the kernel.
std::uint32_t identifier(const Json& value) {
    const auto number = JsonCodec<std::uint32_t>::decode(value);
    if (number == UINT32_MAX) json::fail("expected a user or group id");
    return number;
}

// "address:port", with an IPv6 address in brackets.
std::pair<std::string, std::uint16_t> probeEndpoint(const Json& value) {
    const auto text = JsonCodec<std::string>::decode(value);
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) json::fail("bypassProbe: expected an address and a port");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos) json::fail("bypassProbe: an IPv6 address goes in brackets");
    unsigned port = 0;
    const char* digits = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(digits, end, port);
    if (!Upstream::isIPLiteral(host) || error != std::errc() || stop != end || port == 0 || port > 65535)
        json::fail("bypassProbe: expected an IP address and a port, not " + text);
    return {host, static_cast<std::uint16_t>(port)};
}

}  // namespace

ExtensionConfig ExtensionConfig::parse(std::string_view text) {
    ExtensionConfig config;
    const Json document = json::parse(text);
    json::requireObject(document, "a configuration object");
    if (const auto found = document.find("allowedUids"); found != document.end() && !found->is_null()) {
        if (!found->is_array()) json::fail("allowedUids: expected a list of user ids");
        for (const auto& entry : *found) config.allowedUids.insert(identifier(entry));
    }
    if (const auto found = document.find("socketGroup"); found != document.end() && !found->is_null())
        config.socketGroup = identifier(*found);
    if (const auto found = document.find("bypassProbe"); found != document.end() && !found->is_null())
        std::tie(config.bypassProbeHost, config.bypassProbePort) = probeEndpoint(*found);
    config.document = document;
    return config;
}

ExtensionConfig ExtensionConfig::load(const std::string& path) {
    std::string text;
    try {
        text = platform::readFile(path);
    } catch (const std::system_error& error) {
        ExtensionConfig missing;
        if (error.code().value() != ENOENT) missing.problem = "cannot read " + path + ": " + error.code().message();
        return missing;
    }
    try {
        return parse(text);
    } catch (const json::DecodeError& error) {
        ExtensionConfig unusable;
        unusable.problem = "unusable configuration " + path + ": " + error.what();
        return unusable;
    }
}

}  // namespace vorlane
