#pragma once
// The exit reports of the proxies, mirrored to "engine-reports.json" so that a restarted
// daemon shows what it knew. The file is written only when the reports changed.
#include <map>
#include <mutex>
#include <optional>

#include "engine/protocol/ExitReport.h"
#include "engine/support/Uuid.h"
#include "extension/StateStore.h"

namespace vorlane {

class ReportCache {
public:
    using Reports = std::map<Uuid, ExitReport>;

    explicit ReportCache(const StateStore& store) : store_(store) {}
    ReportCache(const ReportCache&) = delete;
    ReportCache& operator=(const ReportCache&) = delete;

    // The saved reports; an empty map when the file is missing or unreadable.
    Reports load();
    // Writes the reports when they differ from those last loaded or saved. A failed write is
    // not retried until the reports change again. Never throws.
    void save(const Reports& reports);

private:
    const StateStore& store_;
    std::mutex lock_;               // guards written_ only, never held while writing
    std::optional<Reports> written_;
};

}  // namespace vorlane
