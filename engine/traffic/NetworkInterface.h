#pragma once
#include <string>

namespace vorlane {

// One network interface of the machine, as the around-VPN path binds connections to it.
struct NetworkInterface {
    std::string name;
    unsigned index = 0;
    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

}  // namespace vorlane
