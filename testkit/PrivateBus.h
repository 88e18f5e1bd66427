#pragma once
// A D-Bus message bus of the test's own: a dbus-daemon listening in a folder the test names,
// which starts no service by itself (no activation), so a name is answered only by whoever the
// test puts on the bus. Killed by its pid when the object goes.
#include <sys/types.h>

#include <string>

namespace vorlane::testkit {

class PrivateBus {
public:
    // Starts the bus; address() is empty when it could not start.
    explicit PrivateBus(const std::string& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The address clients connect to ("unix:path=…,guid=…").
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

}  // namespace vorlane::testkit
