#include "app/model/buying/CatalogueDownloads.h"

#include <QPointer>

#include "engine/model/ServiceCatalog.h"

namespace vorlane {

namespace {
constexpr int kOK = 200;
}

CatalogueDownloads::CatalogueDownloads(AppHttpClient& http, CatalogueServer server)
    : http_(http), server_(std::move(server)) {
    services.setSilently(ServiceCatalog::builtIn());
    partners.setSilently(PartnerCatalog::builtIn());
}

void CatalogueDownloads::refreshCatalogues() {
    const QPointer<CatalogueDownloads> self(this);
    fetchCatalogue(CatalogueFiles::kServices, [self](std::optional<std::string> servicesBody) {
        if (!self) return;
        if (servicesBody) {
            auto decoded = CatalogueFiles::decodeServices(*servicesBody);
            if (decoded && !decoded->empty()) self->services.set(std::move(*decoded));
        }
        self->fetchCatalogue(CatalogueFiles::kPartners, [self](std::optional<std::string> partnersBody) {
            if (!self) return;
            if (partnersBody) {
                auto decoded = CatalogueFiles::decodePartners(*partnersBody);
                if (decoded && !decoded->empty()) self->partners.set(std::move(*decoded));
            }
            emit self->refreshEnded();
        });
    });
}

void CatalogueDownloads::fetchCatalogue(std::string_view fileName, std::function<void(std::optional<std::string>)> done) {
    const auto address = server_.address(fileName);
    if (!address) {
        // Still later, as a download would be.
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    HttpRequest request;
    request.url = address->toString(QUrl::FullyEncoded).toStdString();
    request.deadlineSeconds = std::chrono::duration<double>(limit_).count();
    request.headers = {{"Cache-Control", "no-cache"}};
    // One byte past the limit tells a body that is too long from one that just fits.
    request.bodyLimit = CatalogueFiles::kMaxBytes + 1;
    const QPointer<CatalogueDownloads> self(this);
    http_.get(request, [self, done = std::move(done)](Outcome<HttpResponse> outcome) {
        if (!self) return;
        if (!outcome.ok() || outcome.value().status != kOK || outcome.value().body.size() > CatalogueFiles::kMaxBytes) {
            done(std::nullopt);
            return;
        }
        done(std::move(outcome.value().body));
    });
}

}  // namespace vorlane
