#include "platform/linux/LinkRoutes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <system_error>

namespace vorlane::platform {
namespace {

constexpr unsigned kMainRoutingTable = 254;

std::optional<std::uint32_t> addressNumber(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

bool canRoute(const std::string& text) {
    const auto address = addressNumber(text);
    return address && *address != 0xFFFFFFFFu;
}

}  // namespace

std::optional<std::string> linkRouter(unsigned interfaceIndex) {
    if (interfaceIndex == 0) return std::nullopt;
    try {
        netlink::Rtnetlink link;
        auto routes = link.routes();
        std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
            if ((a.prefix == 0) != (b.prefix == 0)) return a.prefix == 0;
            return a.metric.value_or(0) < b.metric.value_or(0);
        });
        for (const auto& route : routes) {
            if (route.table == kMainRoutingTable && route.oif == interfaceIndex && canRoute(route.gateway))
                return route.gateway;
        }
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

std::vector<netlink::Address> linkAddresses(unsigned interfaceIndex) {
    std::vector<netlink::Address> own;
    try {
        netlink::Rtnetlink link;
        for (auto& address : link.addresses())
            if (address.index == interfaceIndex) own.push_back(std::move(address));
    } catch (const std::system_error&) {
    }
    return own;
}

bool onLink(const std::string& address, const std::vector<netlink::Address>& addresses) {
    const auto wanted = addressNumber(address);
    if (!wanted) return false;
    for (const auto& own : addresses) {
        const auto network = addressNumber(own.address);
        if (!network || own.prefix > 32) continue;
        const std::uint32_t mask = own.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - own.prefix);
        if ((*wanted & mask) == (*network & mask)) return true;
    }
    return false;
}

}  // namespace vorlane::platform
