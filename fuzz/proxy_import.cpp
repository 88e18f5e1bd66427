// Any bytes as pasted proxy lines (the first byte chooses the kind for lines without a scheme):
// no crash; every record is complete (a host name or address in lower case, a port, credentials
// that fit); and a record whose credentials need no escaping, written back as a URL, reads back
// as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/apps/ProxyImport.h"

namespace {

using vorlane::ProxyImport;
using vorlane::ProxyKind;

bool plainCredential(const std::string& text) {
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

std::string asURL(const ProxyImport& proxy) {
    std::string line = proxy.kind == ProxyKind::http ? "http://" : "socks5://";
    if (!proxy.username.empty()) line += proxy.username + (proxy.password.empty() ? "" : ":" + proxy.password) + "@";
    line += proxy.host.find(':') == std::string::npos ? proxy.host : "[" + proxy.host + "]";
    return line + ":" + std::to_string(proxy.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ProxyKind kind = data[0] & 1 ? ProxyKind::http : ProxyKind::socks5;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const auto& proxy : ProxyImport::parseList(text, kind)) {
        if (proxy.port == 0 || proxy.host.empty() || !ProxyImport::isHostName(proxy.host)) std::abort();
        for (const char c : proxy.host)
            if (c >= 'A' && c <= 'Z') std::abort();
        if (proxy.username.size() > ProxyImport::kMaxCredentialBytes || proxy.password.size() > ProxyImport::kMaxCredentialBytes)
            std::abort();
        if (proxy.username.empty() && !proxy.password.empty()) std::abort();
        if (plainCredential(proxy.username) && plainCredential(proxy.password) &&
            ProxyImport::parse(asURL(proxy), kind) != proxy)
            std::abort();
    }
    return 0;
}
