#pragma once
// A small synchronous client of the kernel's routing netlink (links, IPv4 addresses, routes and
// policy rules) for the around-VPN path. Works in whatever network namespace the socket was
// opened in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform::netlink {

struct Link {
    unsigned index = 0;
    std::string name;
    unsigned flags = 0;      // IFF_*
    unsigned short type = 0; // ARPHRD_*
};

struct Address {
    unsigned index = 0;
    std::string address;  // IPv4 text
    unsigned prefix = 0;
};

struct Route {
    unsigned table = 254;  // RT_TABLE_MAIN
    std::string destination = "0.0.0.0";
    unsigned prefix = 0;
    std::string gateway;   // empty: none
    unsigned oif = 0;
    std::optional<unsigned> metric;
    unsigned char scope = 0;  // RT_SCOPE_UNIVERSE
    unsigned char type = 1;   // RTN_UNICAST
};

struct Rule {
    unsigned priority = 0;
    unsigned table = 0;
    std::string outputInterface;  // empty: any
    std::string source;           // empty: any
    unsigned sourcePrefix = 0;
};

class Rtnetlink {
public:
    // Opens a NETLINK_ROUTE socket; throws std::system_error.
    Rtnetlink();
    Rtnetlink(const Rtnetlink&) = delete;
    Rtnetlink& operator=(const Rtnetlink&) = delete;

    std::vector<Link> links();
    std::vector<Address> addresses();
    std::vector<Route> routes();  // IPv4, every table
    std::vector<Rule> rules();    // IPv4

    // Each returns 0 or the kernel's error number.
    int addRoute(const Route& route, bool replace);
    int deleteRoute(const Route& route);
    int addRule(const Rule& rule);
    int deleteRule(const Rule& rule);

private:
    std::vector<std::vector<std::uint8_t>> dump(std::uint16_t type, std::uint8_t family);
    int request(std::vector<std::uint8_t> message);
    UniqueFd fd_;
    std::uint32_t sequence_ = 1;
};

}  // namespace vorlane::platform::netlink
