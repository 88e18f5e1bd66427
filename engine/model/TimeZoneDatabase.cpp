#include "engine/model/TimeZoneDatabase.h"

#include <algorithm>

#include <date/tz.h>

namespace vorlane::TimeZoneDatabase {
namespace {
constexpr std::string_view kMachineZoneLink = "localtime";
}

const std::vector<std::string>& knownIdentifiers() {
    static const std::vector<std::string> identifiers = [] {
        std::vector<std::string> out;
        try {
            // Read from the system zoneinfo tree: links appear as zones of their own.
            const auto& database = date::get_tzdb();
            for (const auto& zone : database.zones) {
                // The tree also holds "localtime", a link to the machine's own setting
                // (/etc/localtime): not an identifier of the database.
                if (zone.name() != kMachineZoneLink) out.emplace_back(zone.name());
            }
        } catch (const std::exception&) {
            // No readable database: no identifier is known.
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return identifiers;
}

bool isKnown(std::string_view identifier) {
    const auto& all = knownIdentifiers();
    return std::binary_search(all.begin(), all.end(), identifier);
}

}  // namespace vorlane::TimeZoneDatabase
