#include "app/web/SecurityWatch.h"

#include "app/ui/buying/WebRules.h"

namespace vorlane {

SecurityWatch::SecurityWatch(Calls calls, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), calls_(std::move(calls)) {}

void SecurityWatch::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
        calls_.navigationStarted();
    } else if (plainTransport(info.requestUrl())) {
        calls_.plainResource();
    }
}

}  // namespace vorlane
