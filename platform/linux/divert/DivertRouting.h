#pragma once
// The policy routing half of the divert: for IPv4 and IPv6, a rule that sends packets with the
// divert mark to a route table of ours, and in that table the one route "local default dev
// lo", so that marked packets come back in on lo where TPROXY picks them up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::platform {

class DivertRouting {
public:
    struct Options {
        std::uint32_t mark = 0;
        unsigned table = 7108;
        unsigned priority = 5090;  // ahead of the main table (32766)
    };

    explicit DivertRouting(Options options) : options_(options) {}

    // Removes what an earlier run may have left, then installs the rules and routes. Nothing,
    // or the reason (what this call installed is taken back, and nothing else).
    std::optional<std::string> install();
    // What install() put in place that the kernel no longer holds, each piece named ("the IPv4
    // policy rule"): one dump of the rules and one of the routes. Empty before an install, and
    // where the kernel cannot be asked (nothing is known to be missing).
    std::vector<std::string> missing() const;
    // Puts back what install() put in place and the kernel no longer holds, touching nothing
    // else: the pieces put back, and why one could not be.
    struct Restored {
        std::vector<std::string> putBack;
        std::optional<std::string> error;
    };
    Restored restore();
    // Removes what install() put in place, and nothing else; idempotent.
    void uninstall();
    // Removes every rule that points at the table, whoever added it, and empties the table: what
    // runs that are gone left. Idempotent.
    void remove();

private:
    Options options_;
    std::vector<std::uint8_t> families_;  // the address families install() put in place
};

}  // namespace vorlane::platform
