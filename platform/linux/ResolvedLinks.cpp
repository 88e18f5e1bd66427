#include "platform/linux/ResolvedLinks.h"

#include <arpa/inet.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

namespace vorlane::platform {
namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kObject = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kServersProperty = "DNS";
constexpr const char* kServersType = "a(iiay)";  // (interface index, address family, address bytes)
constexpr std::uint64_t kCallTimeoutMicroseconds = 1'000'000;

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

Bus connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&bus) < 0) return nullptr;
        return Bus(bus);
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    Bus owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

std::optional<std::string> addressText(std::int32_t family, const void* bytes, std::size_t size) {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET && size == 4 && inet_ntop(AF_INET, bytes, text, sizeof text)) return text;
    if (family == AF_INET6 && size == 16 && inet_ntop(AF_INET6, bytes, text, sizeof text)) return text;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> ResolvedLinks::linkServers(unsigned interfaceIndex) const {
    const Bus bus = connect(busAddress_);
    if (!bus) return std::nullopt;
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose C compound literal C++ lacks
    sd_bus_message* raw = nullptr;
    const int got = sd_bus_get_property(bus.get(), kService, kObject, kManager, kServersProperty, &error, &raw, kServersType);
    sd_bus_error_free(&error);
    if (got < 0) return std::nullopt;
    const Message reply(raw);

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
