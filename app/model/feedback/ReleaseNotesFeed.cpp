#include "app/model/feedback/ReleaseNotesFeed.h"

#include <QByteArrayView>

#include "app/model/feedback/AppcastNotes.h"
#include "engine/model/Brand.h"

namespace vorlane {

namespace {
constexpr int kHttpOk = 200;
}

HttpRequest ReleaseNotesFeed::request(const WebService& service) {
    HttpRequest request;
    request.url = service.feedURL();
    request.deadlineSeconds = kDeadlineSeconds;
    request.headers = {{"Cache-Control", "no-cache"}, {"User-Agent", std::string(Brand::name)}};
    request.bodyLimit = kBodyLimit + 1;
    return request;
}

void ReleaseNotesFeed::fetch(AppHttpClient& http, const WebService& service, Done done) {
    http.get(request(service), [done = std::move(done)](Outcome<HttpResponse> outcome) {
        if (!outcome.ok() || outcome.value().status != kHttpOk || outcome.value().body.size() > kBodyLimit) {
            done(std::nullopt);
            return;
        }
        done(parseAppcastNotes(QByteArrayView(outcome.value().body)));
    });
}

}  // namespace vorlane
