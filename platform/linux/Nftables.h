#pragma once
// Applies nft commands through libnftables: the whole text is one transaction, so either every
// command takes effect or none does.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct nft_ctx;

namespace vorlane::platform {

// Nothing when applied; otherwise the reason nftables gave (the text is then not applied at
// all). Needs CAP_NET_ADMIN in the network namespace of the calling thread.
std::optional<std::string> applyNftables(const std::string& commands);
// What listing commands print (as `nft` would); absent when nftables refused them (a table or
// set that is not there).
std::optional<std::string> listNftables(const std::string& commands);

// One netlink socket to nftables kept open between transactions, opened in the network
// namespace of the thread that creates the session: a table created with the owner flag
// through it can be changed only through it, and goes when the session (or its process) ends.
// Usable from several threads (one transaction at a time).
class NftablesSession {
public:
    NftablesSession();  // throws std::runtime_error when nftables cannot be reached
    ~NftablesSession();
    NftablesSession(const NftablesSession&) = delete;
    NftablesSession& operator=(const NftablesSession&) = delete;

    // As applyNftables(), through this session's socket.
    std::optional<std::string> apply(const std::string& commands);

private:
    std::mutex lock_;
    nft_ctx* context_;
};

}  // namespace vorlane::platform
