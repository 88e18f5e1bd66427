#include "platform/linux/Rtnetlink.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vorlane::platform::netlink {
namespace {

constexpr std::size_t kReceiveBuffer = 65536;

// Builds one netlink message: header, a fixed family record, then attributes.
class Message {
public:
    Message(std::uint16_t type, std::uint16_t flags, const void* body, std::size_t bodySize) {
        bytes_.resize(NLMSG_SPACE(bodySize));
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        std::memcpy(bytes_.data(), &header, sizeof header);
        std::memcpy(bytes_.data() + NLMSG_HDRLEN, body, bodySize);
    }

    void attribute(std::uint16_t type, const void* data, std::size_t size) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + RTA_SPACE(size));
        rtattr attr{};
        attr.rta_type = type;
        attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(bytes_.data() + at, &attr, sizeof attr);
        std::memcpy(bytes_.data() + at + RTA_LENGTH(0), data, size);
    }
    void attribute32(std::uint16_t type, std::uint32_t value) { attribute(type, &value, sizeof value); }
    void attributeAddress(std::uint16_t type, const std::string& text) {
        in_addr address{};
        inet_pton(AF_INET, text.c_str(), &address);
        attribute(type, &address, sizeof address);
    }
    void attributeText(std::uint16_t type, const std::string& text) { attribute(type, text.c_str(), text.size() + 1); }

    std::vector<std::uint8_t> finish(std::uint32_t sequence) {
        nlmsghdr header{};
        std::memcpy(&header, bytes_.data(), sizeof header);
        header.nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
        header.nlmsg_seq = sequence;
        std::memcpy(bytes_.data(), &header, sizeof header);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

template <typename T>
T readAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Walks the attributes that follow a fixed record of `fixed` bytes in one message payload.
template <typename Visit>
void forEachAttribute(const std::vector<std::uint8_t>& payload, std::size_t fixed, Visit visit) {
    std::size_t offset = NLMSG_ALIGN(fixed);
    while (offset + sizeof(rtattr) <= payload.size()) {
        const auto attr = readAt<rtattr>(payload, offset);
        if (attr.rta_len < sizeof(rtattr) || offset + attr.rta_len > payload.size()) break;
        const std::size_t dataOffset = offset + RTA_LENGTH(0);
        visit(attr.rta_type, payload.data() + dataOffset, attr.rta_len - RTA_LENGTH(0));
        offset += RTA_ALIGN(attr.rta_len);
    }
}

std::string addressText(const std::uint8_t* data, std::size_t size) {
    if (size != 4) return {};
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

void routeAttributes(Message& message, const Route& route) {
    message.attribute32(RTA_TABLE, route.table);
    message.attributeAddress(RTA_DST, route.destination);
    if (!route.gateway.empty()) message.attributeAddress(RTA_GATEWAY, route.gateway);
    if (route.oif != 0) message.attribute32(RTA_OIF, route.oif);
    if (route.metric) message.attribute32(RTA_PRIORITY, *route.metric);
}

fib_rule_hdr ruleHeader(const Rule& rule) {
    fib_rule_hdr header{};
    header.family = AF_INET;
    header.src_len = static_cast<unsigned char>(rule.source.empty() ? 0 : rule.sourcePrefix);
    header.table = static_cast<unsigned char>(rule.table < 256 ? rule.table : unsigned{RT_TABLE_UNSPEC});
    header.action = FR_ACT_TO_TBL;
    return header;
}

void ruleAttributes(Message& message, const Rule& rule) {
    message.attribute32(FRA_PRIORITY, rule.priority);
    message.attribute32(FRA_TABLE, rule.table);
    if (!rule.outputInterface.empty()) message.attributeText(FRA_OIFNAME, rule.outputInterface);
    if (!rule.source.empty()) message.attributeAddress(FRA_SRC, rule.source);
}

}  // namespace

Rtnetlink::Rtnetlink() {
    fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd_) throw std::system_error(errno, std::generic_category(), "netlink socket");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::system_error(errno, std::generic_category(), "netlink bind");
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_NETLINK, NETLINK_EXT_ACK, &on, sizeof on);
}

std::vector<std::vector<std::uint8_t>> Rtnetlink::dump(std::uint16_t type, std::uint8_t family) {
    rtgenmsg body{};
    body.rtgen_family = family;
    Message message(type, NLM_F_REQUEST | NLM_F_DUMP, &body, sizeof body);
    const std::uint32_t sequence = sequence_++;
    const auto bytes = message.finish(sequence);
    if (::send(fd_.get(), bytes.data(), bytes.size(), 0) < 0) {
        throw std::system_error(errno, std::generic_category(), "netlink dump");
    }
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    for (;;) {
        const ssize_t size = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        if (size < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "netlink dump");
        }
        std::size_t offset = 0;
        const auto total = static_cast<std::size_t>(size);
        while (offset + NLMSG_HDRLEN <= total) {
            nlmsghdr header{};
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            if (header.nlmsg_len < NLMSG_HDRLEN || offset + header.nlmsg_len > total) break;
            if (header.nlmsg_seq == sequence) {
                if (header.nlmsg_type == NLMSG_DONE) return payloads;
                if (header.nlmsg_type == NLMSG_ERROR) {
                    nlmsgerr error{};
                    std::memcpy(&error, buffer.data() + offset + NLMSG_HDRLEN,
                                std::min<std::size_t>(sizeof error, header.nlmsg_len - NLMSG_HDRLEN));
                    throw std::system_error(-error.error, std::generic_category(), "netlink dump");
                }
                payloads.emplace_back(buffer.begin() + static_cast<long>(offset + NLMSG_HDRLEN),
                                      buffer.begin() + static_cast<long>(offset + header.nlmsg_len));
            }
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

int Rtnetlink::request(std::vector<std::uint8_t> message) {
    nlmsghdr sent{};
    std::memcpy(&sent, message.data(), sizeof sent);
    if (::send(fd_.get(), message.data(), message.size(), 0) < 0) return errno;
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    for (;;) {
        const ssize_t size = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        if (size < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        std::size_t offset = 0;
        const auto total = static_cast<std::size_t>(size);
        while (offset + NLMSG_HDRLEN <= total) {
            nlmsghdr header{};
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            if (header.nlmsg_len < NLMSG_HDRLEN || offset + header.nlmsg_len > total) break;
            if (header.nlmsg_seq == sent.nlmsg_seq && header.nlmsg_type == NLMSG_ERROR) {
                nlmsgerr error{};
                std::memcpy(&error, buffer.data() + offset + NLMSG_HDRLEN,
                            std::min<std::size_t>(sizeof error, header.nlmsg_len - NLMSG_HDRLEN));
                return -error.error;
            }
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

std::vector<Link> Rtnetlink::links() {
    std::vector<Link> result;
    for (const auto& payload : dump(RTM_GETLINK, AF_UNSPEC)) {
        const auto info = readAt<ifinfomsg>(payload, 0);
        Link link;
        link.index = static_cast<unsigned>(info.ifi_index);
        link.flags = info.ifi_flags;
        link.type = info.ifi_type;
        forEachAttribute(payload, sizeof(ifinfomsg), [&](unsigned short type, const std::uint8_t* data, std::size_t size) {
            if (type == IFLA_IFNAME) link.name = nameText(data, size);
        });
        result.push_back(std::move(link));
    }
    return result;
}

std::vector<Address> Rtnetlink::addresses() {
    std::vector<Address> result;
    for (const auto& payload : dump(RTM_GETADDR, AF_INET)) {
        const auto info = readAt<ifaddrmsg>(payload, 0);
        if (info.ifa_family != AF_INET) continue;
        Address address;
        address.index = info.ifa_index;
        address.prefix = info.ifa_prefixlen;
        std::string local, peer;
        forEachAttribute(payload, sizeof(ifaddrmsg), [&](unsigned short type, const std::uint8_t* data, std::size_t size) {
            if (type == IFA_LOCAL) local = addressText(data, size);
            if (type == IFA_ADDRESS) peer = addressText(data, size);
        });
        address.address = local.empty() ? peer : local;
        if (!address.address.empty()) result.push_back(std::move(address));
    }
    return result;
}

std::vector<Route> Rtnetlink::routes() {
    std::vector<Route> result;
    for (const auto& payload : dump(RTM_GETROUTE, AF_INET)) {
        const auto info = readAt<rtmsg>(payload, 0);
        if (info.rtm_family != AF_INET) continue;
        Route route;
        route.table = info.rtm_table;
        route.prefix = info.rtm_dst_len;
        route.scope = info.rtm_scope;
        route.type = info.rtm_type;
        forEachAttribute(payload, sizeof(rtmsg), [&](unsigned short type, const std::uint8_t* data, std::size_t size) {
            switch (type) {
            case RTA_TABLE: route.table = value32(data, size); break;
            case RTA_DST: route.destination = addressText(data, size); break;
            case RTA_GATEWAY: route.gateway = addressText(data, size); break;
            case RTA_OIF: route.oif = value32(data, size); break;
            case RTA_PRIORITY: route.metric = value32(data, size); break;
            default: break;
            }
        });
        result.push_back(std::move(route));
    }
    return result;
}

std::vector<Rule> Rtnetlink::rules() {
    std::vector<Rule> result;
    for (const auto& payload : dump(RTM_GETRULE, AF_INET)) {
        const auto info = readAt<fib_rule_hdr>(payload, 0);
        if (info.family != AF_INET) continue;
        Rule rule;
        rule.table = info.table;
        rule.sourcePrefix = info.src_len;
        forEachAttribute(payload, sizeof(fib_rule_hdr), [&](unsigned short type, const std::uint8_t* data, std::size_t size) {
            switch (type) {
            case FRA_PRIORITY: rule.priority = value32(data, size); break;
            case FRA_TABLE: rule.table = value32(data, size); break;
            case FRA_OIFNAME: rule.outputInterface = nameText(data, size); break;
            case FRA_SRC: rule.source = addressText(data, size); break;
            default: break;
            }
        });
        result.push_back(std::move(rule));
    }
    return result;
}

int Rtnetlink::addRoute(const Route& route, bool replace) {
    const rtmsg header = routeHeader(route);
    const auto flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | (replace ? NLM_F_REPLACE : NLM_F_EXCL));
    Message message(RTM_NEWROUTE, flags, &header, sizeof header);
    routeAttributes(message, route);
    return request(message.finish(sequence_++));
}

int Rtnetlink::deleteRoute(const Route& route) {
    rtmsg header = routeHeader(route);
    header.rtm_scope = RT_SCOPE_NOWHERE;  // match any scope
    Message message(RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK, &header, sizeof header);
    routeAttributes(message, route);
    return request(message.finish(sequence_++));
}

int Rtnetlink::addRule(const Rule& rule) {
    const fib_rule_hdr header = ruleHeader(rule);
    Message message(RTM_NEWRULE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &header, sizeof header);
    ruleAttributes(message, rule);
    return request(message.finish(sequence_++));
}

int Rtnetlink::deleteRule(const Rule& rule) {
    const fib_rule_hdr header = ruleHeader(rule);
    Message message(RTM_DELRULE, NLM_F_REQUEST | NLM_F_ACK, &header, sizeof header);
    ruleAttributes(message, rule);
    return request(message.finish(sequence_++));
}

}  // namespace vorlane::platform::netlink
