#include "platform/linux/divert/DivertRouting.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/linux/Netlink.h"

namespace vorlane::platform {
namespace {

constexpr std::uint8_t kFamilies[] = {AF_INET, AF_INET6};
constexpr int kCleanupLimit = 64;  // more copies than any run could have left

const char* familyName(std::uint8_t family) { return family == AF_INET ? "IPv4" : "IPv6"; }

std::string ruleName(std::uint8_t family) { return std::string("the ") + familyName(family) + " policy rule"; }
std::string routeName(std::uint8_t family, unsigned table) {
    return std::string("the ") + familyName(family) + " route of table " + std::to_string(table);
}

netlink::Request ruleRequest(std::uint16_t type, std::uint16_t flags, std::uint8_t family, const DivertRouting::Options& options,
                             bool withMark) {
    fib_rule_hdr header{};
    header.family = family;
    header.action = FR_ACT_TO_TBL;
    header.table = RT_TABLE_UNSPEC;
    netlink::Request request(type, static_cast<std::uint16_t>(NLM_F_ACK | flags), &header, sizeof header);
    request.attribute32(FRA_TABLE, options.table);
    if (withMark) {
        request.attribute32(FRA_PRIORITY, options.priority);
        request.attribute32(FRA_FWMARK, options.mark);
    }
    return request;
}

// "local default dev lo" in our table.
netlink::Request routeRequest(std::uint16_t type, std::uint16_t flags, std::uint8_t family, const DivertRouting::Options& options) {
    rtmsg header{};
    header.rtm_family = family;
    header.rtm_table = RT_TABLE_UNSPEC;
    header.rtm_protocol = RTPROT_STATIC;
    header.rtm_scope = type == RTM_DELROUTE ? RT_SCOPE_NOWHERE : RT_SCOPE_HOST;
    header.rtm_type = RTN_LOCAL;
    netlink::Request request(type, static_cast<std::uint16_t>(NLM_F_ACK | flags), &header, sizeof header);
    request.attribute32(RTA_TABLE, options.table);
    request.attribute32(RTA_OIF, if_nametoindex("lo"));
    return request;
}

int addRoute(netlink::Socket& socket, std::uint8_t family, const DivertRouting::Options& options) {
    auto route = routeRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, family, options);
    return socket.exchange(route, [](const nlmsghdr&) {});
}

int addRule(netlink::Socket& socket, std::uint8_t family, const DivertRouting::Options& options) {
    auto rule = ruleRequest(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, family, options, true);
    return socket.exchange(rule, [](const nlmsghdr&) {});
}

void removeWith(netlink::Socket& socket, const DivertRouting::Options& options) {
    for (const auto family : kFamilies) {
        // Any rule pointing at our table goes, whatever its mark or priority.
        for (int i = 0; i < kCleanupLimit; ++i) {
            auto request = ruleRequest(RTM_DELRULE, 0, family, options, false);
            if (socket.exchange(request, [](const nlmsghdr&) {}) != 0) break;
        }
        for (int i = 0; i < kCleanupLimit; ++i) {
            auto request = routeRequest(RTM_DELROUTE, 0, family, options);
            if (socket.exchange(request, [](const nlmsghdr&) {}) != 0) break;
        }
    }
}

// Removes exactly the rule and the route one family's install added.
void takeBack(netlink::Socket& socket, std::uint8_t family, const DivertRouting::Options& options) {
    auto rule = ruleRequest(RTM_DELRULE, 0, family, options, true);
    socket.exchange(rule, [](const nlmsghdr&) {});
    auto route = routeRequest(RTM_DELROUTE, 0, family, options);
    socket.exchange(route, [](const nlmsghdr&) {});
}

// Which of the divert's rules and routes the kernel holds, per family.
struct Held {
    std::vector<std::uint8_t> rules, routes;
    bool has(const std::vector<std::uint8_t>& families, std::uint8_t family) const {
        return std::find(families.begin(), families.end(), family) != families.end();
    }
};

// One dump of the rules and one of the routes of our table, both families at once; absent when
// the kernel refused either.
std::optional<Held> held(const DivertRouting::Options& options) {
    netlink::Socket socket(NETLINK_ROUTE);
    // Lets the kernel send the routes of our table alone (an older one sends every table).
    const int strict = 1;
    ::setsockopt(socket.fd(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &strict, sizeof strict);
    Held found;
    fib_rule_hdr ruleHeader{};
    ruleHeader.family = AF_UNSPEC;
    netlink::Request rules(RTM_GETRULE, NLM_F_DUMP, &ruleHeader, sizeof ruleHeader);
    int error = socket.exchange(rules, [&](const nlmsghdr& message) {
        fib_rule_hdr header{};
        if (message.nlmsg_type != RTM_NEWRULE || !netlink::readFixed(message, &header, sizeof header)) return;
        std::uint32_t priority = 0, mark = 0, table = header.table;
        netlink::forEachAttribute(message, sizeof header, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
            if (size != sizeof(std::uint32_t)) return;
            if (type == FRA_PRIORITY) std::memcpy(&priority, data, size);
            if (type == FRA_FWMARK) std::memcpy(&mark, data, size);
            if (type == FRA_TABLE) std::memcpy(&table, data, size);
        });
        if (header.action == FR_ACT_TO_TBL && priority == options.priority && mark == options.mark && table == options.table)
            found.rules.push_back(header.family);
    });
    if (error != 0) return std::nullopt;
    rtmsg routeHeader{};
    routeHeader.rtm_family = AF_UNSPEC;
    netlink::Request routes(RTM_GETROUTE, NLM_F_DUMP, &routeHeader, sizeof routeHeader);
    routes.attribute32(RTA_TABLE, options.table);
    const unsigned loopback = if_nametoindex("lo");
    error = socket.exchange(routes, [&](const nlmsghdr& message) {
        rtmsg header{};
        if (message.nlmsg_type != RTM_NEWROUTE || !netlink::readFixed(message, &header, sizeof header)) return;
        std::uint32_t table = header.rtm_table, device = 0;
        netlink::forEachAttribute(message, sizeof header, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
            if (size != sizeof(std::uint32_t)) return;
            if (type == RTA_TABLE) std::memcpy(&table, data, size);
            if (type == RTA_OIF) std::memcpy(&device, data, size);
        });
        if (table == options.table && header.rtm_type == RTN_LOCAL && header.rtm_dst_len == 0 && device == loopback)
            found.routes.push_back(header.rtm_family);
    });
    if (error != 0) return std::nullopt;
    return found;
}

}  // namespace

std::optional<std::string> DivertRouting::install() {
    families_.clear();
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        removeWith(socket, options_);
        for (const auto family : kFamilies) {
            int error = addRoute(socket, family, options_);
            // A namespace without IPv6 diverts IPv4 only.
            if (error == EAFNOSUPPORT && family == AF_INET6) continue;
            if (error == 0) {
                error = addRule(socket, family, options_);
                if (error != 0) takeBack(socket, family, options_);
            }
            if (error != 0) {
                for (const auto done : families_) takeBack(socket, done, options_);
                families_.clear();
                return std::string(familyName(family)) + " divert route: " + std::strerror(error);
            }
            families_.push_back(family);
        }
        return std::nullopt;
    } catch (const std::system_error& error) {
        families_.clear();
        return error.what();
    }
}

std::vector<std::string> DivertRouting::missing() const {
    std::vector<std::string> names;
    if (families_.empty()) return names;
    std::optional<Held> found;
    try {
        found = held(options_);
    } catch (const std::system_error&) {
    }
    if (!found) return names;
    for (const auto family : families_) {
        if (!found->has(found->rules, family)) names.push_back(ruleName(family));
        if (!found->has(found->routes, family)) names.push_back(routeName(family, options_.table));
    }
    return names;
}

DivertRouting::Restored DivertRouting::restore() {
    Restored restored;
    if (families_.empty()) return restored;
    try {
        const auto found = held(options_);
        if (!found) return restored;
        netlink::Socket socket(NETLINK_ROUTE);
        for (const auto family : families_) {
            // The route before the rule: a rule that points at an empty table routes nothing.
            if (!found->has(found->routes, family)) {
                if (const int error = addRoute(socket, family, options_); error != 0) {
                    restored.error = routeName(family, options_.table) + ": " + std::strerror(error);
                    return restored;
                }
                restored.putBack.push_back(routeName(family, options_.table));
            }
            if (!found->has(found->rules, family)) {
                if (const int error = addRule(socket, family, options_); error != 0 && error != EEXIST) {
                    restored.error = ruleName(family) + ": " + std::strerror(error);
                    return restored;
                }
                restored.putBack.push_back(ruleName(family));
            }
        }
    } catch (const std::system_error& error) {
        restored.error = error.what();
    }
    return restored;
}

void DivertRouting::uninstall() {
    const auto families = std::exchange(families_, {});
    if (families.empty()) return;
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        for (const auto family : families) takeBack(socket, family, options_);
    } catch (const std::system_error&) {
    }
}

void DivertRouting::remove() {
    families_.clear();
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        removeWith(socket, options_);
    } catch (const std::system_error&) {
    }
}

}  // namespace vorlane::platform
