#pragma once
// The launcher and the HTTP client of the running app, over Qt.
#include <QNetworkAccessManager>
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

private:
    QNetworkAccessManager network_;
};

}  // namespace vorlane
