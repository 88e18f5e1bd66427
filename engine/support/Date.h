#pragma once
#include <compare>

namespace vorlane {

// A point in time: seconds (with fraction) since 2001-01-01T00:00:00 UTC, the form in which
// every stored and exchanged document writes dates.
struct Date {
    static constexpr double kUnixOffset = 978307200.0;  // Unix time of the reference date

    double secondsSinceReference = 0;

    static constexpr Date fromUnixTime(double unix) { return Date{unix - kUnixOffset}; }
    constexpr double unixTime() const { return secondsSinceReference + kUnixOffset; }

    constexpr Date operator+(double seconds) const { return Date{secondsSinceReference + seconds}; }
    constexpr Date operator-(double seconds) const { return Date{secondsSinceReference - seconds}; }
    constexpr double operator-(Date other) const { return secondsSinceReference - other.secondsSinceReference; }

    friend constexpr bool operator==(Date, Date) = default;
    friend constexpr auto operator<=>(Date, Date) = default;
};

}  // namespace vorlane
