#include "engine/model/AnsweredKind.h"

namespace vorlane::AnsweredKind {

std::string errorText(ProxyKind answered) {
    switch (answered) {
        case ProxyKind::socks5: return "this server answers as a SOCKS5 proxy";
        case ProxyKind::http: return "this server answers as an HTTP proxy";
    }
    return {};
}

std::optional<ProxyKind> fromError(std::string_view text) {
    for (const auto kind : kAllProxyKinds)
        if (text == errorText(kind)) return kind;
    return std::nullopt;
}

}  // namespace vorlane::AnsweredKind
