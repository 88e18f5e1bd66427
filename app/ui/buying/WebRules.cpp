#include "app/ui/buying/WebRules.h"

#include <array>

namespace vorlane {
namespace {

constexpr std::array kWebSchemes{"http", "https", "about", "blob", "data"};
// Local files, script URLs and the engine's internal pages: never loaded from a seller's page
// and never handed to another program.
constexpr std::array kClosedSchemes{"file", "javascript", "view-source", "chrome", "devtools", "qrc", "filesystem"};

template <std::size_t N>
bool among(const QString& scheme, const std::array<const char*, N>& schemes) {
    for (const char* name : schemes) {
        if (scheme == QLatin1String(name)) return true;
    }
    return false;
}

bool isHttpOrHttps(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace

bool pageSecure(const QUrl& url, const PageSecurity& seen) {
    const bool clean = !seen.certificateError && !seen.plainSubresource;
    if (url.isEmpty() || url.scheme().isEmpty()) return clean;
    if (url.scheme().toLower() == "http") return false;
    return clean;
}

bool plainTransport(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "ws";
}

NavigationAnswer navigationAnswer(const QUrl& url, bool userClick) {
    if (url.isEmpty() || url.scheme().isEmpty()) return NavigationAnswer::allow;
    const QString scheme = url.scheme().toLower();
    if (among(scheme, kWebSchemes)) return NavigationAnswer::allow;
    if (among(scheme, kClosedSchemes)) return NavigationAnswer::refuse;
    return userClick ? NavigationAnswer::handOver : NavigationAnswer::refuse;
}

std::optional<QUrl> browserAddress(const QUrl& page, const QUrl& partner) {
    if (isHttpOrHttps(page)) return page;
    if (isHttpOrHttps(partner)) return partner;
    return std::nullopt;
}

QString shownHost(const QUrl& page, const QUrl& partner) {
    if (!page.host().isEmpty()) return page.host();
    return partner.host();
}

}  // namespace vorlane
