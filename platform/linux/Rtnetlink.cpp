#include "platform/linux/Rtnetlink.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vorlane::platform::netlink {
namespace {

constexpr std::size_t kIPv4Size = 4;

std::string addressText(const std::uint8_t* data, std::size_t size) {
    if (size != kIPv4Size) return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, data, text, sizeof text);
    return text;
}

std::uint32_t value32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0;
    if (size >= sizeof value) std::memcpy(&value, data, sizeof value);
    return value;
}

std::string nameText(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    return text;
}

// An IPv4 address attribute; false (nothing added) when the text is no IPv4 address.
bool addAddress(Request& request, std::uint16_t type, const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    request.attribute(type, &address, sizeof address);
    return true;
}

rtmsg routeHeader(const Route& route) {
    rtmsg header{};
    header.rtm_family = AF_INET;
    header.rtm_dst_len = static_cast<unsigned char>(route.prefix);
    header.rtm_table = static_cast<unsigned char>(route.table < 256 ? route.table : unsigned{RT_TABLE_UNSPEC});
    header.rtm_protocol = RTPROT_STATIC;
    header.rtm_scope = route.scope;
    header.rtm_type = route.type;
    return header;
}

bool routeAttributes(Request& request, const Route& route) {
    request.attribute32(RTA_TABLE, route.table);
    if (!addAddress(request, RTA_DST, route.destination)) return false;
    if (!route.gateway.empty() && !addAddress(request, RTA_GATEWAY, route.gateway)) return false;
    if (route.oif != 0) request.attribute32(RTA_OIF, route.oif);
    if (route.metric) request.attribute32(RTA_PRIORITY, *route.metric);
    return true;
}

fib_rule_hdr ruleHeader(const Rule& rule) {
    fib_rule_hdr header{};
    header.family = AF_INET;
    header.src_len = static_cast<unsigned char>(rule.source.empty() ? 0 : rule.sourcePrefix);
    header.table = static_cast<unsigned char>(rule.table < 256 ? rule.table : unsigned{RT_TABLE_UNSPEC});
    header.action = FR_ACT_TO_TBL;
    return header;
}

bool ruleAttributes(Request& request, const Rule& rule) {
    request.attribute32(FRA_PRIORITY, rule.priority);
    request.attribute32(FRA_TABLE, rule.table);
    if (!rule.outputInterface.empty()) request.attributeText(FRA_OIFNAME, rule.outputInterface);
    return rule.source.empty() || addAddress(request, FRA_SRC, rule.source);
}

template <class Record, class Read>
std::vector<Record> dumpOf(Socket& socket, std::uint16_t type, std::uint8_t family, Read read) {
    rtgenmsg body{};
    body.rtgen_family = family;
    Request request(type, NLM_F_DUMP, &body, sizeof body);
    std::vector<Record> records;
    const int error = socket.exchange(request, [&](const nlmsghdr& message) {
        if (auto record = read(message)) records.push_back(std::move(*record));
    });
    if (error != 0) throw std::system_error(error, std::system_category(), "netlink dump");
    return records;
}

}  // namespace

std::optional<Link> readLink(const nlmsghdr& message) {
    ifinfomsg info{};
    if (message.nlmsg_type != RTM_NEWLINK || !readFixed(message, &info, sizeof info)) return std::nullopt;
    Link link;
    link.index = static_cast<unsigned>(info.ifi_index);
    link.flags = info.ifi_flags;
    link.type = info.ifi_type;
    forEachAttribute(message, sizeof info, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
        if (type == IFLA_IFNAME) link.name = nameText(data, size);
    });
    return link;
}

std::optional<Address> readAddress(const nlmsghdr& message) {
    ifaddrmsg info{};
    if (message.nlmsg_type != RTM_NEWADDR || !readFixed(message, &info, sizeof info)) return std::nullopt;
    if (info.ifa_family != AF_INET) return std::nullopt;
    Address address;
    address.index = info.ifa_index;
    address.prefix = info.ifa_prefixlen;
    std::string local, peer;
    forEachAttribute(message, sizeof info, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
        if (type == IFA_LOCAL) local = addressText(data, size);
        if (type == IFA_ADDRESS) peer = addressText(data, size);
    });
    address.address = local.empty() ? peer : local;
    if (address.address.empty()) return std::nullopt;
    return address;
}

std::optional<Route> readRoute(const nlmsghdr& message) {
    rtmsg info{};
    if (message.nlmsg_type != RTM_NEWROUTE || !readFixed(message, &info, sizeof info)) return std::nullopt;
    if (info.rtm_family != AF_INET) return std::nullopt;
    Route route;
    route.table = info.rtm_table;
    route.prefix = info.rtm_dst_len;
    route.scope = info.rtm_scope;
    route.type = info.rtm_type;
    forEachAttribute(message, sizeof info, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
        switch (type) {
            case RTA_TABLE: route.table = value32(data, size); break;
            case RTA_DST: route.destination = addressText(data, size); break;
            case RTA_GATEWAY: route.gateway = addressText(data, size); break;
            case RTA_OIF: route.oif = value32(data, size); break;
            case RTA_PRIORITY: route.metric = value32(data, size); break;
            default: break;
        }
    });
    return route;
}

std::optional<Rule> readRule(const nlmsghdr& message) {
    fib_rule_hdr info{};
    if (message.nlmsg_type != RTM_NEWRULE || !readFixed(message, &info, sizeof info)) return std::nullopt;
    if (info.family != AF_INET) return std::nullopt;
    Rule rule;
    rule.table = info.table;
    rule.sourcePrefix = info.src_len;
    forEachAttribute(message, sizeof info, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
        switch (type) {
            case FRA_PRIORITY: rule.priority = value32(data, size); break;
            case FRA_TABLE: rule.table = value32(data, size); break;
            case FRA_OIFNAME: rule.outputInterface = nameText(data, size); break;
            case FRA_SRC: rule.source = addressText(data, size); break;
            default: break;
        }
    });
    return rule;
}

Rtnetlink::Rtnetlink() : socket_(NETLINK_ROUTE) {}

std::vector<Link> Rtnetlink::links() { return dumpOf<Link>(socket_, RTM_GETLINK, AF_UNSPEC, readLink); }
std::vector<Address> Rtnetlink::addresses() { return dumpOf<Address>(socket_, RTM_GETADDR, AF_INET, readAddress); }
std::vector<Route> Rtnetlink::routes() { return dumpOf<Route>(socket_, RTM_GETROUTE, AF_INET, readRoute); }
std::vector<Rule> Rtnetlink::rules() { return dumpOf<Rule>(socket_, RTM_GETRULE, AF_INET, readRule); }

int Rtnetlink::addRoute(const Route& route, bool replace) {
    const rtmsg header = routeHeader(route);
    const auto flags = static_cast<std::uint16_t>(NLM_F_ACK | NLM_F_CREATE | (replace ? NLM_F_REPLACE : NLM_F_EXCL));
    Request request(RTM_NEWROUTE, flags, &header, sizeof header);
    if (!routeAttributes(request, route)) return EINVAL;
    return socket_.exchange(request, [](const nlmsghdr&) {});
}

int Rtnetlink::deleteRoute(const Route& route) {
    rtmsg header = routeHeader(route);
    header.rtm_scope = RT_SCOPE_NOWHERE;  // match any scope
    Request request(RTM_DELROUTE, NLM_F_ACK, &header, sizeof header);
    if (!routeAttributes(request, route)) return EINVAL;
    return socket_.exchange(request, [](const nlmsghdr&) {});
}

int Rtnetlink::addRule(const Rule& rule) {
    const fib_rule_hdr header = ruleHeader(rule);
    Request request(RTM_NEWRULE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &header, sizeof header);
    if (!ruleAttributes(request, rule)) return EINVAL;
    return socket_.exchange(request, [](const nlmsghdr&) {});
}

int Rtnetlink::deleteRule(const Rule& rule) {
    const fib_rule_hdr header = ruleHeader(rule);
    Request request(RTM_DELRULE, NLM_F_ACK, &header, sizeof header);
    if (!ruleAttributes(request, rule)) return EINVAL;
    return socket_.exchange(request, [](const nlmsghdr&) {});
}

}  // namespace vorlane::platform::netlink
