#include "platform/linux/NftablesState.h"

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

#include <cstring>
#include <system_error>

#include "platform/linux/Netlink.h"

namespace vorlane::platform {
namespace {

netlink::Request request(std::uint8_t message, std::uint16_t flags) {
    nfgenmsg family{};
    family.nfgen_family = NFPROTO_INET;
    family.version = NFNETLINK_V0;
    return netlink::Request(static_cast<std::uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | message), flags, &family,
                            sizeof family);
}

// An attribute's text: up to its terminating NUL, within its bytes.
std::string text(const std::uint8_t* data, std::size_t size) {
    const auto* characters = reinterpret_cast<const char*>(data);
    return std::string(characters, ::strnlen(characters, size));
}

}  // namespace

std::optional<std::set<NftablesChain>> inetChains() {
    try {
        netlink::Socket socket(NETLINK_NETFILTER);
        auto dump = request(NFT_MSG_GETCHAIN, NLM_F_DUMP);
        std::set<NftablesChain> chains;
        const int error = socket.exchange(dump, [&](const nlmsghdr& message) {
            NftablesChain chain;
            netlink::forEachAttribute(message, sizeof(nfgenmsg), [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
                if (type == NFTA_CHAIN_TABLE) chain.table = text(data, size);
                if (type == NFTA_CHAIN_NAME) chain.name = text(data, size);
            });
            if (!chain.table.empty() && !chain.name.empty()) chains.insert(std::move(chain));
        });
        if (error != 0) return std::nullopt;
        return chains;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<bool> inetTableOwned(const std::string& name) {
    try {
        netlink::Socket socket(NETLINK_NETFILTER);
        auto get = request(NFT_MSG_GETTABLE, 0);
        get.attributeText(NFTA_TABLE_NAME, name);
        std::optional<bool> owned;
        const int error = socket.exchange(get, [&](const nlmsghdr& message) {
            std::uint32_t flags = 0;
            netlink::forEachAttribute(message, sizeof(nfgenmsg), [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
                if (type == NFTA_TABLE_FLAGS && size == sizeof flags) {
                    std::memcpy(&flags, data, sizeof flags);
                    flags = ntohl(flags);
                }
            });
            owned = (flags & NFT_TABLE_F_OWNER) != 0;
        });
        if (error != 0) return std::nullopt;
        return owned;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace vorlane::platform
