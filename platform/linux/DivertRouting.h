#pragma once
// The policy routing half of the divert: for IPv4 and IPv6, a rule that sends packets with the
// divert mark to a route table of ours, and in that table the one route "local default dev
// lo", so that marked packets come back in on lo where TPROXY picks them up.
#include <cstdint>
#include <optional>
#include <string>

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
    // or the reason (what was installed is taken back).
    std::optional<std::string> install();
    // Removes every rule of ours that points at the table and empties it; idempotent.
    void remove();

private:
    Options options_;
};

}  // namespace vorlane::platform
