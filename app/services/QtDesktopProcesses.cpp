#include "app/services/QtDesktopProcesses.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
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

QNetworkRequest QtHttpClient::requestFor(const HttpRequest& request) const {
    QNetworkRequest asked(QUrl(QString::fromStdString(request.url)));
    asked.setTransferTimeout(static_cast<int>(request.deadlineSeconds * 1000));
    for (const auto& [name, value] : request.headers) {
        asked.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    if (!request.followRedirects) asked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (request.authorityFile) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(*request.authorityFile)));
        asked.setSslConfiguration(tls);
    }
    return asked;
}

void QtHttpClient::get(const HttpRequest& request, Done done) {
    answer(managerFor(request.authorityFile).get(requestFor(request)), request, std::move(done));
}

void QtHttpClient::post(const HttpRequest& request, std::string body, Done done) {
    answer(managerFor(request.authorityFile).post(requestFor(request), QByteArray::fromStdString(body)), request,
           std::move(done));
}

void QtHttpClient::answer(QNetworkReply* reply, const HttpRequest& request, Done done) {
    const int deadline = static_cast<int>(request.deadlineSeconds * 1000);
    // The body as it arrives, so that a limit cuts it off there; the deadline covers the whole
    // exchange (the transfer time-out alone lets a server that trickles keep it open).
    struct Exchange {
        QByteArray body;
        bool cut = false;
        bool late = false;
    };
    auto exchange = std::make_shared<Exchange>();
    const std::size_t limit = request.bodyLimit;
    connect(reply, &QNetworkReply::readyRead, this, [reply, exchange, limit] {
        exchange->body += reply->readAll();
        if (limit > 0 && static_cast<std::size_t>(exchange->body.size()) > limit) {
            exchange->body.truncate(static_cast<qsizetype>(limit));
            exchange->cut = true;
            reply->abort();
        }
    });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, exchange] {
        exchange->late = true;
        reply->abort();
    });
    timer->start(deadline);
    connect(reply, &QNetworkReply::finished, this, [reply, exchange, done = std::move(done)] {
        reply->deleteLater();
        if (!exchange->cut && reply->isOpen()) exchange->body += reply->readAll();
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (exchange->late) {
            done(Outcome<HttpResponse>::failure("no answer in time"));
            return;
        }
        if (!exchange->cut && reply->error() != QNetworkReply::NoError && !code.isValid()) {
            done(Outcome<HttpResponse>::failure(reply->errorString().toStdString()));
            return;
        }
        done(Outcome<HttpResponse>::success(HttpResponse{code.toInt(), exchange->body.toStdString()}));
    });
}

QNetworkAccessManager& QtHttpClient::managerFor(const std::optional<std::string>& authorityFile) {
    if (!authorityFile) return network_;
    auto& manager = trusting_[*authorityFile];
    if (!manager) manager = std::make_unique<QNetworkAccessManager>();
    return *manager;
}

}  // namespace vorlane
