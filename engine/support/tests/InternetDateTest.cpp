#include <gtest/gtest.h>

#include <optional>

#include "engine/support/InternetDate.h"

namespace vorlane {
namespace {

TEST(InternetDateTest, ReadsInternetDateTimesAndNothingElse) {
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
        {"yesterday", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-01-01 00:00:00Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01T00:00:00.Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInternetDateTime(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vorlane
