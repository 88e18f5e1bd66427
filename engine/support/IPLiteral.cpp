#include "engine/support/IPLiteral.h"

#include <arpa/inet.h>

#include <string>

namespace vorlane::Upstream {

bool isIPLiteral(std::string_view host) {
    auto isBracket = [](char c) { return c == '[' || c == ']'; };
    while (!host.empty() && isBracket(host.front())) host.remove_prefix(1);
    while (!host.empty() && isBracket(host.back())) host.remove_suffix(1);
    const std::string text(host);
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace vorlane::Upstream
