#include "app/model/history/IsoDate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <date/date.h>

#include "engine/support/InternetDate.h"

namespace vorlane::IsoDate {
namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix time.
constexpr double kFirstSecond = -62135596800.0;
constexpr double kLastSecond = 253402300799.0;

}  // namespace

std::string format(Date date) {
    double unix = std::floor(date.unixTime());
    if (std::isnan(unix)) unix = 0;
    unix = std::clamp(unix, kFirstSecond, kLastSecond);
    const auto seconds = static_cast<std::int64_t>(unix);
    const auto days = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{seconds}});
    const date::year_month_day civil{days};
    const auto secondOfDay = seconds - std::int64_t{days.time_since_epoch().count()} * 86400;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(civil.year()),
                  static_cast<unsigned>(civil.month()), static_cast<unsigned>(civil.day()),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

std::optional<Date> parse(std::string_view text) {
    // An internet date-time whose only optional part left out is the fraction of a second.
    if (text.find('.') != std::string_view::npos) return std::nullopt;
    return parseInternetDateTime(text);
}

Date decode(const Json& value) {
    if (!value.is_string()) json::fail("expected an ISO-8601 date");
    const auto date = parse(value.get_ref<const std::string&>());
    if (!date) json::fail("expected an ISO-8601 date without a fraction of a second");
    return *date;
}

}  // namespace vorlane::IsoDate
