#include "app/services/QtDesktopProcesses.h"

#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

namespace vorlane {

Outcome<std::int32_t> QtLauncher::launch(const LaunchRequest& request) {
    QProcess process;
    process.setProgram(QString::fromStdString(request.executable));
    QStringList arguments;
    for (const auto& argument : request.arguments) arguments << QString::fromStdString(argument);
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : request.environment) {
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process.setProcessEnvironment(environment);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) return Outcome<std::int32_t>::failure(process.errorString().toStdString());
    return Outcome<std::int32_t>::success(static_cast<std::int32_t>(pid));
}

void QtHttpClient::get(const std::string& url, double deadlineSeconds, std::function<void(Outcome<HttpResponse>)> done) {
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setTransferTimeout(static_cast<int>(deadlineSeconds * 1000));
    QNetworkReply* reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (reply->error() != QNetworkReply::NoError && !code.isValid()) {
            done(Outcome<HttpResponse>::failure(reply->errorString().toStdString()));
            return;
        }
        done(Outcome<HttpResponse>::success(HttpResponse{code.toInt(), reply->readAll().toStdString()}));
    });
}

}  // namespace vorlane
