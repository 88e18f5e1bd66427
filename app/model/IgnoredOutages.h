#pragma once
// The proxies whose outage the user chose to ignore: the tray keeps its calm mark for them and
// their checklist line reads as ignored. An outage is ignored until it ends: a proxy drops out
// of the set as soon as the engine no longer reports it failed.
#include <optional>
#include <set>

#include <QObject>

#include "app/model/Published.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class IgnoredOutages final : public QObject {
    Q_OBJECT
public:
    explicit IgnoredOutages(QObject* parent = nullptr) : QObject(parent) {}

    Published<IgnoredOutages, std::set<Uuid>> ids{this, &IgnoredOutages::changed};

    void ignore(const Uuid& proxy) {
        ids.mutate([&proxy](std::set<Uuid>& set) { set.insert(proxy); });
    }
    // Keeps the proxies the status reports failed; without a status, none.
    void keepFailedIn(const std::optional<EngineStatus>& status);

signals:
    void changed();
};

}  // namespace vorlane
