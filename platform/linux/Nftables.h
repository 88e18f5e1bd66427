#pragma once
// Applies nft commands through libnftables: the whole text is one transaction, so either every
// command takes effect or none does.
#include <optional>
#include <string>

namespace vorlane::platform {

// Nothing when applied; otherwise the reason nftables gave (the text is then not applied at
// all). Needs CAP_NET_ADMIN in the network namespace of the calling thread.
std::optional<std::string> applyNftables(const std::string& commands);

}  // namespace vorlane::platform
