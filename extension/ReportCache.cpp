#include "extension/ReportCache.h"

#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

Json encodeReports(const ReportCache::Reports& reports) {
    Json document = Json::object();
    for (const auto& [id, report] : reports) document[id.text()] = json::encode(report);
    return document;
}

ReportCache::Reports decodeReports(const Json& document) {
    json::requireObject(document, "reports by proxy");
    ReportCache::Reports reports;
    for (const auto& [key, value] : document.items()) {
        const auto id = Uuid::parse(key);
        if (!id) json::fail("malformed proxy identifier");
        reports.emplace(*id, json::decode<ExitReport>(value));
    }
    return reports;
}

}  // namespace

ReportCache::Reports ReportCache::load() {
    try {
        auto reports = decodeReports(json::parse(platform::readRegularFile(store_.reportsFile())));
        const std::lock_guard guard(lock_);
        written_ = reports;
        return reports;
    } catch (const std::exception&) {
        return {};
    }
}

void ReportCache::save(const Reports& reports) {
    {
        const std::lock_guard guard(lock_);
        const bool changed = !written_ || *written_ != reports;
        written_ = reports;
        if (!changed) return;
    }
    try {
        store_.prepareFolder();
        store_.write(store_.reportsFile(), json::dump(encodeReports(reports)));
    } catch (const std::exception&) {
        // Reports are a convenience: the next change writes them again.
    }
}

}  // namespace vorlane
