// Exit reports as the check service writes them: its dates are internet date-times, not the
// stored numbers.
#include <gtest/gtest.h>

#include "engine/exitcheck/ExitCheckRequests.h"
#include "engine/exitcheck/InternetDate.h"
#include "engine/protocol/ExitReport.h"

namespace vorlane {
namespace {

TEST(ExitReportDatesTest, TheCheckServiceWritesInternetDates) {
    const ExitReport::DateReader reader = &ExitLookup::decodeDate;
    const Date instant = Date::fromUnixTime(1767225600);  // 2026-01-01T00:00:00Z
    struct Case {
        const char* text;
        std::optional<Date> expected;
    };
    const Case cases[] = {
        {"2026-01-01T00:00:00Z", instant},
        {"2026-01-01T00:00:00.000Z", instant},
        {"2026-01-01T00:00:00.5Z", instant + 0.5},
        {"2026-01-01T02:30:00+02:30", instant},
        {"2025-12-31T19:00:00-05:00", instant},
        // Unreadable text is no check time (never the time of decoding).
        {"yesterday", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-01-01 00:00:00Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json value = {{"ip", "x"}, {"checkedAt", c.text}};
        EXPECT_EQ(ExitReport::decode(value, reader).checkedAt, c.expected) << c.text;
    }
    EXPECT_EQ(ExitReport::decode(Json{{"ip", "x"}, {"checkedAt", 12}}, reader).checkedAt, std::nullopt);
    EXPECT_EQ(ExitReport::decode(Json{{"ip", "x"}, {"checkedAt", nullptr}}, reader).checkedAt, std::nullopt);
    EXPECT_EQ(parseInternetDateTime("2026-01-01T00:00:00.Z"), std::nullopt);
}

TEST(ExitReportDatesTest, AStoredNumberIsNoCheckServiceDate) {
    ExitReport report;
    report.ip = "x";
    report.checkedAt = Date{789'123'456.789};
    // The check service's rule reads text only: a stored number leaves the date absent.
    EXPECT_EQ(ExitReport::decode(json::encode(report), &ExitLookup::decodeDate).checkedAt, std::nullopt);
}

}  // namespace
}  // namespace vorlane
