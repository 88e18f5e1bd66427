#include "platform/linux/Nftables.h"

#include <nftables/libnftables.h>

#include <memory>

namespace vorlane::platform {

std::optional<std::string> applyNftables(const std::string& commands) {
    const std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(nft_ctx_new(NFT_CTX_DEFAULT), &nft_ctx_free);
    if (!context) return "nftables is not available";
    nft_ctx_buffer_output(context.get());
    nft_ctx_buffer_error(context.get());
    if (nft_run_cmd_from_buffer(context.get(), commands.c_str()) == 0) return std::nullopt;
    std::string reason = nft_ctx_get_error_buffer(context.get());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason.empty() ? "nftables refused the table" : reason;
}

}  // namespace vorlane::platform
