#pragma once
// Newer copies of the service and partner catalogues from the maker's server, fetched each time
// the setup page shows: services first, then partners, each replacing the model's list when it
// arrives whole and non-empty. Every failure is silent and leaves the lists as they are; the
// lists fetched are not kept beyond the run. A completion after the part is gone does nothing.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "app/model/Published.h"
#include "app/model/buying/CatalogueFiles.h"
#include "app/model/buying/Partner.h"
#include "app/services/DesktopServices.h"
#include "engine/model/ServiceInfo.h"

namespace vorlane {

class CatalogueDownloads final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTimeLimit{8000};

    // Starts with the built-in lists.
    CatalogueDownloads(AppHttpClient& http, CatalogueServer server);

    // The known services and the partners selling proxies: the built-in lists, or the newer
    // ones fetched.
    Published<CatalogueDownloads, std::vector<ServiceInfo>> services{this, &CatalogueDownloads::servicesChanged};
    Published<CatalogueDownloads, std::vector<Partner>> partners{this, &CatalogueDownloads::partnersChanged};

    // Starts both downloads and returns at once. Two refreshes may overlap; each assigns its
    // own results.
    void refreshCatalogues();
    // One download: the body of a 200 answer within the limits, or nothing.
    void fetchCatalogue(std::string_view fileName, std::function<void(std::optional<std::string>)> done);

    // The limit of one download, from the request to the last byte.
    void setTimeLimit(std::chrono::milliseconds limit) { limit_ = limit; }

signals:
    // One refresh ended, both files tried (for whoever waits on it).
    void refreshEnded();
    void servicesChanged();
    void partnersChanged();

private:
    AppHttpClient& http_;
    CatalogueServer server_;
    std::chrono::milliseconds limit_ = kTimeLimit;
};

}  // namespace vorlane
