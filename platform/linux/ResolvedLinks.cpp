#include "platform/linux/ResolvedLinks.h"

#include <arpa/inet.h>

#include <cstdint>

#include "platform/linux/SystemBus.h"

namespace vorlane::platform {
namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kObject = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kServersProperty = "DNS";
constexpr const char* kServersType = "a(iiay)";  // (interface index, address family, address bytes)

std::optional<std::string> addressText(std::int32_t family, const void* bytes, std::size_t size) {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET && size == 4 && inet_ntop(AF_INET, bytes, text, sizeof text)) return text;
    if (family == AF_INET6 && size == 16 && inet_ntop(AF_INET6, bytes, text, sizeof text)) return text;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> ResolvedLinks::linkServers(unsigned interfaceIndex) const {
    const bus::Bus bus = bus::connect(busAddress_);
    if (!bus) return std::nullopt;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose C compound literal C++ lacks
    sd_bus_message* raw = nullptr;
    const int got = sd_bus_get_property(bus.get(), kService, kObject, kManager, kServersProperty, &error, &raw, kServersType);
    sd_bus_error_free(&error);
    if (got < 0) return std::nullopt;
    const bus::Message reply(raw);

    std::vector<std::string> servers;
    if (sd_bus_message_enter_container(reply.get(), 'a', "(iiay)") < 0) return std::nullopt;
    for (;;) {
        const int entered = sd_bus_message_enter_container(reply.get(), 'r', "iiay");
        if (entered < 0) return std::nullopt;
        if (entered == 0) break;
        std::int32_t index = 0, family = 0;
        const void* bytes = nullptr;
        std::size_t size = 0;
        if (sd_bus_message_read(reply.get(), "ii", &index, &family) < 0 ||
            sd_bus_message_read_array(reply.get(), 'y', &bytes, &size) < 0 ||
            sd_bus_message_exit_container(reply.get()) < 0)
            return std::nullopt;
        if (index < 0 || static_cast<unsigned>(index) != interfaceIndex) continue;
        if (auto text = addressText(family, bytes, size)) servers.push_back(std::move(*text));
    }
    return servers;
}

}  // namespace vorlane::platform
