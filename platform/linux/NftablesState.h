#pragma once
// What nftables holds in the calling thread's network namespace, read straight from the kernel
// over netlink: no ruleset is printed or parsed, and nothing is cached, so it is cheap enough to
// ask every second.
#include <compare>
#include <optional>
#include <set>
#include <string>

namespace vorlane::platform {

// A chain of an "inet" table, by the table's name and its own.
struct NftablesChain {
    std::string table;
    std::string name;
    friend auto operator<=>(const NftablesChain&, const NftablesChain&) = default;
};

// Every chain of every "inet" table (one dump); absent when the kernel could not be asked.
std::optional<std::set<NftablesChain>> inetChains();

// Whether the "inet" table `name` belongs to a netlink socket (it was made with the owner flag:
// only a live process's socket owns a table, and the kernel drops the table with the socket);
// absent when there is no such table, or it could not be asked.
std::optional<bool> inetTableOwned(const std::string& name);

}  // namespace vorlane::platform
