#include "app/model/proxies/ProxyDraft.h"

#include <algorithm>

#include "app/services/Texts.h"
#include "engine/apps/ProxyImport.h"
#include "engine/support/IPLiteral.h"
#include "engine/support/Text.h"

namespace vorlane {

ProxyDraft::ProxyDraft(const ProxyProfile& proxy, std::string storedPassword)
    : name(proxy.name),
      host(proxy.host),
      port(std::to_string(proxy.port)),
      username(proxy.username),
      password(std::move(storedPassword)),
      kind(proxy.kind) {}

std::optional<std::uint16_t> ProxyDraft::readPort(std::string_view text) { return ProxyImport::readPort(text); }

bool ProxyDraft::isIPv6Address(std::string_view host) {
    return host.find(':') != std::string_view::npos && host.find_first_of("[]") == std::string_view::npos &&
           Upstream::isIPLiteral(host);
}

std::optional<std::string> ProxyDraft::validationError() const {
    if (text::trimSpaces(host).empty()) return localized("Enter the server address");
    if (text::containsWhiteSpace(host) || (host.find(':') != std::string::npos && !isIPv6Address(host))) {
        return localized("Address must not contain spaces or colons");
    }
    if (!readPort(port)) return localized("Port must be 1-65535");
    if (username.size() > ProxyImport::kMaxCredentialBytes || password.size() > ProxyImport::kMaxCredentialBytes) {
        return localized("Login or password is longer than 255 bytes");
    }
    if (username.empty() && !password.empty()) return localized("A password requires a login");
    return std::nullopt;
}

std::optional<ProxyProfile> ProxyDraft::profile(const Uuid& id) const {
    if (validationError()) return std::nullopt;
    const std::string server(text::trimSpaces(host));
    std::string shownName(text::trimSpaces(name));
    if (shownName.empty()) shownName = server;
    return ProxyProfile{id, std::move(shownName), server, *readPort(port), username, kind};
}

bool ProxyDraft::setHost(std::string text) {
    host = std::move(text);
    if (host.find_first_of(":@") == std::string::npos || isIPv6Address(host)) return false;
    auto line = ProxyImport::parse(host, kind);
    if (!line) return false;
    host = line->host;
    port = std::to_string(line->port);
    username = std::move(line->username);
    forgetPassword();
    password = std::move(line->password);
    kind = line->kind;
    if (name.empty() || name == localized("New proxy")) name = host;
    return true;
}

void ProxyDraft::forgetPassword() {
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
}

std::string serverText(const std::string& host, std::uint16_t port) {
    const std::string shown = ProxyDraft::isIPv6Address(host) ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

}  // namespace vorlane
