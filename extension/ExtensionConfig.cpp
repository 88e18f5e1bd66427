#include "extension/ExtensionConfig.h"

#include <cerrno>
#include <system_error>

#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

// A uid or gid: a whole number that fits the system's id type; -1 means "nobody" to the kernel.
std::uint32_t identifier(const Json& value) {
    const auto number = JsonCodec<std::uint32_t>::decode(value);
    if (number == UINT32_MAX) json::fail("expected a user or group id");
    return number;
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
