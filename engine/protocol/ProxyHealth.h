#pragma once
// What the extension knows of one proxy's health and exit.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "engine/protocol/ExitReport.h"
#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

enum class ProxyCheck { unknown, checking, ok, failed };

std::string_view rawValue(ProxyCheck check);
// Exact, case-sensitive.
std::optional<ProxyCheck> proxyCheckFromRawValue(std::string_view text);

struct ProxyHealth {
    // The `reportError` of a lookup the check service turned away for now (HTTP 429 or 503), and
    // of one refused because too many were asked within a minute.
    static constexpr std::string_view kLookupUnavailable = "temporarily-unavailable";
    static constexpr std::string_view kLookupTooOften = "too-often";

    ProxyHealth() = default;
    // Memberwise, optional fields absent unless given.
    ProxyHealth(Uuid id_, ProxyCheck state_, std::optional<std::string> ip_ = {},
                std::optional<std::int64_t> latency_ = {}, std::optional<std::string> error_ = {},
                std::optional<Date> checkedAt_ = {}, std::optional<ExitReport> report_ = {},
                std::optional<std::string> reportError_ = {}, std::optional<bool> busy_ = {})
        : id(id_), state(state_), ip(std::move(ip_)), latency(latency_), error(std::move(error_)),
          checkedAt(checkedAt_), report(std::move(report_)), reportError(std::move(reportError_)), busy(busy_) {}

    Uuid id;  // the proxy's
    ProxyCheck state = ProxyCheck::unknown;
    std::optional<std::string> ip;          // exit address the last successful probe saw
    std::optional<std::int64_t> latency;    // that probe's time, whole milliseconds
    std::optional<std::string> error;       // text of the last failed probe
    std::optional<Date> checkedAt;
    std::optional<ExitReport> report;
    // Why the last exit lookup gave no report: "temporarily-unavailable", "too-often" or a text.
    std::optional<std::string> reportError;
    std::optional<bool> busy;  // true while a check of this proxy runs

    // A check runs: `busy` is true, or (without it) the state is `checking`.
    bool isBusy() const;
    // The report describes the exit seen now: state ok and `ip` equal to the report's address.
    bool reportIsCurrent() const;

    friend bool operator==(const ProxyHealth&, const ProxyHealth&) = default;
};

template <>
struct JsonCodec<ProxyCheck> {
    static ProxyCheck decode(const Json& value);
    static Json encode(ProxyCheck value) { return std::string(rawValue(value)); }
};

template <>
struct JsonCodec<ProxyHealth> {
    static ProxyHealth decode(const Json& value);
    static Json encode(const ProxyHealth& value);
};

}  // namespace vorlane
