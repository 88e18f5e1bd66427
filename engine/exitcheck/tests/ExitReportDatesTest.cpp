// Exit reports as the check service writes them: its dates are internet date-times, not the
// stored numbers.
#include <gtest/gtest.h>

#include "engine/exitcheck/ExitCheckRequests.h"
#include "engine/protocol/ExitReport.h"

namespace vorlane {
namespace {

TEST(ExitReportDatesTest, TheCheckServiceWritesInternetDates) {
    const ExitReport::DateReader reader = &ExitLookup::decodeDate;
    const Date instant = Date::fromUnixTime(1767225600);  // 2026-01-01T00:00:00Z
    // Every form of the text is read by parseInternetDateTime (its own tests have them).
    EXPECT_EQ(ExitReport::decode(Json{{"ip", "x"}, {"checkedAt", "2026-01-01T02:30:00+02:30"}}, reader).checkedAt,
              instant);
    // Unreadable text is no check time (never the time of decoding).
    EXPECT_EQ(ExitReport::decode(Json{{"ip", "x"}, {"checkedAt", "yesterday"}}, reader).checkedAt, std::nullopt);
    EXPECT_EQ(ExitReport::decode(Json{{"ip", "x"}, {"checkedAt", 12}}, reader).checkedAt, std::nullopt);
    EXPECT_EQ(ExitReport::decode(Json{{"ip", "x"}, {"checkedAt", nullptr}}, reader).checkedAt, std::nullopt);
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
