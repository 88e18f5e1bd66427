#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/model/TimezoneChoice.h"

namespace vorlane {
namespace {

// UTC midnight of a civil date.
Date day(int year, unsigned month, unsigned dayOfMonth) {
    // Days from 1970-01-01 (Howard Hinnant's days_from_civil).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + dayOfMonth - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;
    return Date::fromUnixTime(static_cast<double>(days) * 86400.0);
}

const std::string kMinus = "\xE2\x88\x92";

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(TimezoneChoiceTest, CityNameIsTheLastPieceWithSpaces) {
    const std::pair<const char*, const char*> cases[] = {
        {"America/Argentina/Buenos_Aires", "Buenos Aires"},
        {"UTC", "UTC"},
        {"America/New_York/", "New York"},
        {"Etc//GMT_0", "GMT 0"},
        {"//", "//"},
        {"", ""},
        {"Foo_Bar", "Foo Bar"},
    };
    for (const auto& [identifier, name] : cases) EXPECT_EQ(TimezoneChoice::cityName(identifier), name) << identifier;
}

TEST(TimezoneChoiceTest, OffsetLabelsUseTheMinusSignAndShowOnlyNonZeroMinutes) {
    const std::pair<std::int32_t, std::string> cases[] = {
        {0, "UTC+0"},
        {3600, "UTC+1"},
        {19800, "UTC+5:30"},
        {20700, "UTC+5:45"},
        {-10800, "UTC" + kMinus + "3"},
        {-34200, "UTC" + kMinus + "9:30"},
        {-1800, "UTC" + kMinus + "0:30"},
        {-60, "UTC" + kMinus + "0:01"},
        {-59, "UTC+0"},  // less than a minute behind: minutes are 0, no minus
        {59, "UTC+0"},
        {50400, "UTC+14"},
    };
    for (const auto& [seconds, label] : cases) EXPECT_EQ(TimezoneChoice::labelForOffset(seconds), label) << seconds;
}

TEST(TimezoneChoiceTest, OffsetLabelsOfRealZonesFollowTheSystemDatabase) {
    const Date winter = day(2026, 1, 15);
    const Date summer = day(2026, 7, 15);
    struct Case {
        const char* identifier;
        Date date;
        std::string label;
    };
    const Case cases[] = {
        {"UTC", winter, "UTC+0"},
        {"Europe/Berlin", winter, "UTC+1"},
        {"Europe/Berlin", summer, "UTC+2"},
        {"Asia/Kolkata", summer, "UTC+5:30"},
        {"Asia/Kathmandu", winter, "UTC+5:45"},
        {"America/Argentina/Buenos_Aires", summer, "UTC" + kMinus + "3"},
        {"Pacific/Marquesas", winter, "UTC" + kMinus + "9:30"},
        // After the last transition written in the zone file: the file's rule for later years.
        {"America/New_York", day(2040, 7, 1), "UTC" + kMinus + "4"},
        {"America/New_York", day(2040, 1, 15), "UTC" + kMinus + "5"},
        {"Europe/Berlin", day(2100, 7, 1), "UTC+2"},
        {"Australia/Sydney", day(2090, 1, 10), "UTC+11"},
        {"Asia/Kathmandu", day(2300, 1, 1), "UTC+5:45"},
        // Dublin mean time, 25 minutes and 21 seconds behind Greenwich.
        {"Europe/Dublin", day(1900, 6, 1), "UTC" + kMinus + "0:25"},
        {"Nowhere/Atlantis", winter, ""},
        {"../../etc/passwd", winter, ""},
        {"", winter, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimezoneChoice::offsetLabel(c.identifier, c.date), c.label) << c.identifier;
    }
}

TEST(TimezoneChoiceTest, SearchMatchesNamesWithSpacesAndOffsetLabels) {
    const Date now = day(2026, 1, 15);
    const auto all = TimezoneChoice::search("", now);
    ASSERT_GT(all.size(), 300u);
    for (const auto& identifier : all) {
        EXPECT_NE(identifier.find('/'), std::string::npos) << identifier;
        EXPECT_FALSE(identifier.starts_with("Etc/")) << identifier;
    }
    EXPECT_FALSE(contains(all, "UTC"));
    EXPECT_FALSE(contains(all, "Etc/GMT+5"));
    EXPECT_EQ(TimezoneChoice::search(" \t\xC2\xA0 ", now), all);  // only spaces: everything

    EXPECT_TRUE(contains(TimezoneChoice::search("new york", now), "America/New_York"));
    EXPECT_TRUE(contains(TimezoneChoice::search("  NEW YORK\t", now), "America/New_York"));
    // Underscores are compared as spaces, so a query with one matches no name.
    EXPECT_TRUE(TimezoneChoice::search("new_york", now).empty());

    const auto halfPastFive = TimezoneChoice::search("utc+5:3", now);
    EXPECT_TRUE(contains(halfPastFive, "Asia/Kolkata"));
    EXPECT_TRUE(contains(halfPastFive, "Asia/Colombo"));
    EXPECT_FALSE(contains(halfPastFive, "Asia/Kathmandu"));

    // "utc+1" is a prefix of "utc+10", "utc+11"...
    const auto plusOne = TimezoneChoice::search("UTC+1", now);
    EXPECT_TRUE(contains(plusOne, "Europe/Berlin"));
    EXPECT_TRUE(contains(plusOne, "Asia/Vladivostok"));  // UTC+10

    // Negative labels carry U+2212; a typed hyphen stands for it in the offset, so both find
    // the same zones. Identifiers still match a hyphen as typed.
    const auto minusThree = TimezoneChoice::search("utc" + kMinus + "3", now);
    EXPECT_TRUE(contains(minusThree, "America/Argentina/Buenos_Aires"));
    EXPECT_EQ(TimezoneChoice::search("utc-3", now), minusThree);
    EXPECT_EQ(TimezoneChoice::search("-3", now), TimezoneChoice::search(kMinus + "3", now));
    EXPECT_TRUE(contains(TimezoneChoice::search("port-au", now), "America/Port-au-Prince"));
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// Labels are computed from a process-wide cache of zone rules: threads fill it at once.
TEST(TimezoneChoiceConcurrentTest, LabelsFromManyThreadsAgree) {
    const Date future = Date::fromUnixTime(2224540800.0);  // 2040-06-30, past the files' transitions
    const auto expected = TimezoneChoice::offsetLabel("America/Chicago", future);
    std::vector<std::thread> threads;
    std::vector<std::string> labels(6);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        threads.emplace_back([&, i] {
            (void)TimezoneChoice::search("utc+1", future);
            labels[i] = TimezoneChoice::offsetLabel("America/Chicago", future);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& label : labels) EXPECT_EQ(label, expected);
    EXPECT_EQ(expected, "UTC\xE2\x88\x92" "5");
}

}  // namespace
}  // namespace vorlane
