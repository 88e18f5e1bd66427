#include "app/model/feedback/FeedbackSender.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QSysInfo>
#include <QTextBoundaryFinder>

#include "engine/model/Brand.h"

namespace vorlane {

namespace {

constexpr int kFirstSuccess = 200;
constexpr int kLastSuccess = 299;
constexpr std::string_view kMetaSeparator = " \u00b7 ";

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::size_t characterCount(std::string_view text) {
    const QString string = fromView(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    const QString string = fromView(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype end = 0;
    for (std::size_t taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) break;
        end = next;
    }
    return string.left(end).toStdString();
}

FeedbackSender::FeedbackSender(AppHttpClient& http, WebService service, BuildInfo build, std::string system)
    : http_(http), service_(std::move(service)), build_(std::move(build)), system_(std::move(system)) {}

std::string FeedbackSender::metaLine(std::string_view locale) const {
    const std::string version = build_.version.empty() ? "?" : build_.version;
    const std::string build = build_.build > 0 ? std::to_string(build_.build) : "?";
    return std::string(Brand::name) + " " + version + " (" + build + ")" + std::string(kMetaSeparator) + system_ +
           std::string(kMetaSeparator) + std::string(locale);
}

std::string FeedbackSender::requestBody(const std::string& message, const std::string& email, const std::string& meta) {
    QJsonObject body;
    body.insert(QStringLiteral("message"), QString::fromStdString(firstCharacters(message, kLimit)));
    body.insert(QStringLiteral("email"), QString::fromStdString(email));
    body.insert(QStringLiteral("meta"), QString::fromStdString(meta));
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

std::string FeedbackSender::systemDescription() {
    const QString pretty = QSysInfo::prettyProductName();
    return (pretty.isEmpty() ? QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() : pretty)
        .toStdString();
}

void FeedbackSender::send(const std::string& message, const std::string& email, const std::string& meta,
                          std::function<void(bool)> done) {
    const std::string url = service_.feedbackURL();
    if (!WebService::allowed(url)) {
        done(false);
        return;
    }
    HttpRequest request;
    request.url = url;
    request.deadlineSeconds = kDeadlineSeconds;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(Brand::name)}};
    // A redirect counts as a refusal: the message goes to the configured address or nowhere.
    request.followRedirects = false;
    // The answer's body is not read: a little of it is enough to learn the status.
    request.bodyLimit = 1024;
    http_.post(request, requestBody(message, email, meta), [done = std::move(done)](Outcome<HttpResponse> outcome) {
        done(outcome.ok() && outcome.value().status >= kFirstSuccess && outcome.value().status <= kLastSuccess);
    });
}

}  // namespace vorlane
