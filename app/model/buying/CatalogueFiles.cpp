#include "app/model/buying/CatalogueFiles.h"

#include <algorithm>

#include <QHostAddress>

namespace vorlane {

namespace {

bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

template <class T>
std::optional<std::vector<T>> decodeArray(std::string_view body) {
    if (body.size() > CatalogueFiles::kMaxBytes) return std::nullopt;
    try {
        const Json document = json::parse(body);
        if (!document.is_array() || document.size() > CatalogueFiles::kMaxElements) return std::nullopt;
        return json::decode<std::vector<T>>(document);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

bool isHttpsAddress(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

}  // namespace

bool CatalogueFiles::isHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t labels = 0;
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('.', start), text.size());
        const auto label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::ranges::all_of(label, isLabelCharacter)) return false;
        ++labels;
        last = label;
        start = end + 1;
    }
    return labels >= 2 && !std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::vector<ServiceInfo>> CatalogueFiles::decodeServices(std::string_view body) {
    auto services = decodeArray<ServiceInfo>(body);
    if (!services) return std::nullopt;
    for (const auto& service : *services) {
        if (service.traceHost && !isHostName(*service.traceHost)) return std::nullopt;
        if (service.source && !isHttpsAddress(*service.source)) return std::nullopt;
    }
    return services;
}

std::optional<std::vector<Partner>> CatalogueFiles::decodePartners(std::string_view body) {
    return decodeArray<Partner>(body);
}

CatalogueServer::CatalogueServer(std::string base, bool overridden) : base_(std::move(base)), overridden_(overridden) {}

CatalogueServer CatalogueServer::fromEnvironment(const std::map<std::string, std::string>& variables) {
    const auto it = variables.find(std::string(kBaseVariable));
    if (it == variables.end() || it->second.empty()) return CatalogueServer();
    return CatalogueServer(it->second, true);
}

std::optional<QUrl> CatalogueServer::address(std::string_view fileName) const {
    const QUrl base(QString::fromStdString(base_), QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty() || !base.path().endsWith(u'/') || base.hasQuery() ||
        base.hasFragment())
        return std::nullopt;
    const bool https = base.scheme() == u"https";
    // Plain http only to this machine, and only where the base was set from outside.
    const bool loopbackHttp = overridden_ && base.scheme() == u"http" && QHostAddress(base.host()).isLoopback();
    if (!https && !loopbackHttp) return std::nullopt;
    const QUrl file = base.resolved(QUrl(QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size()))));
    if (!file.isValid()) return std::nullopt;
    return file;
}

}  // namespace vorlane
