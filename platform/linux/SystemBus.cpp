#include "platform/linux/SystemBus.h"

namespace vorlane::platform::bus {

Bus connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&bus) < 0) return nullptr;
        Bus owned(bus);
        sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
        return owned;
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    Bus owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    return owned;
}

}  // namespace vorlane::platform::bus
