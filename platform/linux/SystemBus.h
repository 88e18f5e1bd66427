#pragma once
// A connection to the system's D-Bus, or to the bus at an address of a test's own, for the
// short property reads of the DNS sources (systemd-resolved, NetworkManager). Each call gives
// up after a second.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vorlane::platform::bus {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

inline constexpr std::uint64_t kCallTimeoutMicroseconds = 1'000'000;

// The system bus when `address` is empty; null when the bus cannot be reached.
Bus connect(const std::string& address);

}  // namespace vorlane::platform::bus
