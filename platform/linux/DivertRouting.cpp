#include "platform/linux/DivertRouting.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/linux/Netlink.h"

namespace vorlane::platform {
namespace {

constexpr std::uint8_t kFamilies[] = {AF_INET, AF_INET6};
constexpr int kCleanupLimit = 64;  // more copies than any run could have left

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

}  // namespace

std::optional<std::string> DivertRouting::install() {
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        removeWith(socket, options_);
        for (const auto family : kFamilies) {
            auto route = routeRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, family, options_);
            int error = socket.exchange(route, [](const nlmsghdr&) {});
            // A namespace without IPv6 diverts IPv4 only.
            if (error == EAFNOSUPPORT && family == AF_INET6) continue;
            if (error == 0) {
                auto rule = ruleRequest(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, family, options_, true);
                error = socket.exchange(rule, [](const nlmsghdr&) {});
            }
            if (error != 0) {
                removeWith(socket, options_);
                return std::string(family == AF_INET ? "IPv4" : "IPv6") + " divert route: " + std::strerror(error);
            }
        }
        return std::nullopt;
    } catch (const std::system_error& error) {
        return error.what();
    }
}

void DivertRouting::remove() {
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        removeWith(socket, options_);
    } catch (const std::system_error&) {
    }
}

}  // namespace vorlane::platform
