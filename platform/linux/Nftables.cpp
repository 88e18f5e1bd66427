#include "platform/linux/Nftables.h"

#include <nftables/libnftables.h>

#include <stdexcept>

namespace vorlane::platform {
namespace {

std::optional<std::string> run(nft_ctx* context, const std::string& commands) {
    if (nft_run_cmd_from_buffer(context, commands.c_str()) == 0) return std::nullopt;
    std::string reason = nft_ctx_get_error_buffer(context);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason.empty() ? "nftables refused the table" : reason;
}

nft_ctx* openContext() {
    nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!context) return nullptr;
    nft_ctx_buffer_output(context);
    nft_ctx_buffer_error(context);
    return context;
}

}  // namespace

std::optional<std::string> applyNftables(const std::string& commands) {
    const std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(openContext(), &nft_ctx_free);
    if (!context) return "nftables is not available";
    return run(context.get(), commands);
}

std::optional<std::string> listNftables(const std::string& commands) {
    const std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(openContext(), &nft_ctx_free);
    if (!context || run(context.get(), commands)) return std::nullopt;
    return std::string(nft_ctx_get_output_buffer(context.get()));
}

NftablesSession::NftablesSession() : context_(openContext()) {
    if (!context_) throw std::runtime_error("nftables is not available");
}

NftablesSession::~NftablesSession() { nft_ctx_free(context_); }

std::optional<std::string> NftablesSession::apply(const std::string& commands) {
    const std::lock_guard guard(lock_);
    return run(context_, commands);
}

}  // namespace vorlane::platform
