#include "app/model/feedback/WebService.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace vorlane {

namespace {

bool loopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

bool WebService::allowed(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()) return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QStringLiteral("https")) return true;
    return scheme == QStringLiteral("http") && loopbackHost(parsed.host());
}

WebService::WebService(std::string base) : base_(std::move(base)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    if (!allowed(base_)) base_ = std::string(kDefaultBase);
}

WebService WebService::fromEnvironment(const std::map<std::string, std::string>& variables) {
    const auto found = variables.find(std::string(kOverrideVariable));
    if (found == variables.end() || found->second.empty()) return WebService();
    return WebService(found->second);
}

std::string WebService::domain() const {
    return QUrl(QString::fromStdString(base_)).host().toStdString();
}

}  // namespace vorlane
