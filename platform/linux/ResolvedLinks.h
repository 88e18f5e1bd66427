#pragma once
// The DNS servers systemd-resolved uses, link by link, read over D-Bus from its manager's
// "DNS" property (the servers of every link, each with the link's index; index 0 for global
// ones).
#include <optional>
#include <string>
#include <vector>

namespace vorlane::platform {

class ResolvedLinks {
public:
    // The system bus when `busAddress` is empty (tests pass a private bus of their own).
    explicit ResolvedLinks(std::string busAddress = {}) : busAddress_(std::move(busAddress)) {}

    // The servers of the link with this interface index, in resolved's order, as address texts
    // (IPv4 and IPv6); absent when resolved cannot be asked (no bus, resolved not running, or
    // no answer within a second).
    std::optional<std::vector<std::string>> linkServers(unsigned interfaceIndex) const;

private:
    std::string busAddress_;
};

}  // namespace vorlane::platform
