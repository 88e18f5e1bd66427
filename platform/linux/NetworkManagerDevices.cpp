#include "platform/linux/NetworkManagerDevices.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "platform/linux/SystemBus.h"

namespace vorlane::platform {
namespace {

constexpr const char* kManagerService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerObject = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kIPv4ConfigInterface = "org.freedesktop.NetworkManager.IP4Config";
constexpr const char* kNoConfiguration = "/";

// A property of NetworkManager's as a message to read its value from; null on failure.
bus::Message managerProperty(sd_bus* bus, const char* object, const char* interface, const char* name, const char* type) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose C compound literal C++ lacks
    sd_bus_message* raw = nullptr;
    const int got = sd_bus_get_property(bus, kManagerService, object, interface, name, &error, &raw, type);
    sd_bus_error_free(&error);
    return got < 0 ? nullptr : bus::Message(raw);
}

std::optional<std::string> objectPath(sd_bus_message* message) {
    const char* path = nullptr;
    if (sd_bus_message_read(message, "o", &path) < 0 || !path) return std::nullopt;
    return std::string(path);
}

// "NameserverData": a list of dictionaries whose "address" is the server's text.
std::optional<std::vector<std::string>> readServerData(sd_bus_message* reply) {
    std::vector<std::string> servers;
    if (sd_bus_message_enter_container(reply, 'a', "a{sv}") < 0) return std::nullopt;
    for (;;) {
        const int server = sd_bus_message_enter_container(reply, 'a', "{sv}");
        if (server < 0) return std::nullopt;
        if (server == 0) break;
        for (;;) {
            const int entry = sd_bus_message_enter_container(reply, 'e', "sv");
            if (entry < 0) return std::nullopt;
            if (entry == 0) break;
            const char* key = nullptr;
            if (sd_bus_message_read(reply, "s", &key) < 0) return std::nullopt;
            if (key && std::strcmp(key, "address") == 0) {
                const char* address = nullptr;
                if (sd_bus_message_read(reply, "v", "s", &address) < 0) return std::nullopt;
                if (address) servers.emplace_back(address);
            } else if (sd_bus_message_skip(reply, "v") < 0) {
                return std::nullopt;
            }
            if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
        }
        if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
    }
    return servers;
}

// "Nameservers", of older versions: IPv4 addresses as numbers in network byte order.
std::optional<std::vector<std::string>> readServerNumbers(sd_bus_message* reply) {
    const void* numbers = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(reply, 'u', &numbers, &size) < 0) return std::nullopt;
    std::vector<std::string> servers;
    for (std::size_t at = 0; at + sizeof(std::uint32_t) <= size; at += sizeof(std::uint32_t)) {
        in_addr address{};
        std::memcpy(&address.s_addr, static_cast<const char*>(numbers) + at, sizeof address.s_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, text, sizeof text)) servers.emplace_back(text);
    }
    return servers;
}

}  // namespace

std::optional<std::vector<std::string>> NetworkManagerDevices::linkServers(const std::string& interfaceName) const {
    const bus::Bus bus = bus::connect(busAddress_);
    if (!bus) return std::nullopt;

    sd_bus_error error{};
    sd_bus_message* raw = nullptr;
    const int called = sd_bus_call_method(bus.get(), kManagerService, kManagerObject, kManagerInterface,
                                          "GetDeviceByIpIface", &error, &raw, "s", interfaceName.c_str());
    sd_bus_error_free(&error);
    if (called < 0) return std::nullopt;
    const bus::Message device(raw);
    const auto devicePath = objectPath(device.get());
    if (!devicePath) return std::nullopt;

    const auto configuration = managerProperty(bus.get(), devicePath->c_str(), kDeviceInterface, "Ip4Config", "o");
    if (!configuration) return std::nullopt;
    const auto configurationPath = objectPath(configuration.get());
    if (!configurationPath) return std::nullopt;
    if (*configurationPath == kNoConfiguration) return std::vector<std::string>{};

    const char* configurationObject = configurationPath->c_str();
    if (const auto data = managerProperty(bus.get(), configurationObject, kIPv4ConfigInterface, "NameserverData", "aa{sv}"))
        if (auto servers = readServerData(data.get())) return servers;
    if (const auto numbers = managerProperty(bus.get(), configurationObject, kIPv4ConfigInterface, "Nameservers", "au"))
        return readServerNumbers(numbers.get());
    return std::nullopt;
}

}  // namespace vorlane::platform
