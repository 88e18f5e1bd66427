#pragma once
// A small synchronous client of the kernel's routing netlink (links, IPv4 addresses, routes and
// policy rules) for the around-VPN path. Works in whatever network namespace the socket was
// opened in. One instance per thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/Netlink.h"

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

    // Each throws std::system_error when the kernel refuses the dump.
    std::vector<Link> links();
    std::vector<Address> addresses();
    std::vector<Route> routes();  // IPv4, every table
    std::vector<Rule> rules();    // IPv4

    // Each returns 0 or the error number: the kernel's, or EINVAL (nothing sent) when an
    // address of the route or rule is no IPv4 address.
    int addRoute(const Route& route, bool replace);
    int deleteRoute(const Route& route);
    int addRule(const Rule& rule);
    int deleteRule(const Rule& rule);

private:
    Socket socket_;
};

// The record one message of a dump describes; absent for messages of another kind, of another
// address family, or too short for their fixed part. Pure: they read only the message.
std::optional<Link> readLink(const nlmsghdr& message);
std::optional<Address> readAddress(const nlmsghdr& message);
std::optional<Route> readRoute(const nlmsghdr& message);
std::optional<Rule> readRule(const nlmsghdr& message);

}  // namespace vorlane::platform::netlink
