#pragma once
// The launcher and the HTTP client of the running app, over Qt.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>

#include "app/services/DesktopServices.h"

namespace vorlane {

// Starts programs detached from the app, with the app's environment plus the request's.
class QtLauncher final : public Launcher {
public:
    Outcome<std::int32_t> launch(const LaunchRequest& request) override;
};

class QtHttpClient final : public QObject, public AppHttpClient {
    Q_OBJECT
public:
    explicit QtHttpClient(QObject* parent = nullptr) : QObject(parent) {}
    using AppHttpClient::get;
    void get(const HttpRequest& request, Done done) override;
    void post(const HttpRequest& request, std::string body, Done done) override;

private:
    // The manager of requests that trust these authorities: one per file, so that a connection
    // made under one trust is never reused by a request under another.
    QNetworkRequest requestFor(const HttpRequest& request) const;
    // Collects the reply's body under the request's limit and deadline and answers once.
    void answer(QNetworkReply* reply, const HttpRequest& request, Done done);
    QNetworkAccessManager& managerFor(const std::optional<std::string>& authorityFile);

    QNetworkAccessManager network_;
    std::map<std::string, std::unique_ptr<QNetworkAccessManager>> trusting_;
};

}  // namespace vorlane
