#pragma once
// The requests of an exit lookup, sent with an HTTP client whose traffic already goes through
// the proxy under test: the check service's report, then what each traced online service sees.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/exitcheck/HttpClient.h"
#include "engine/model/Brand.h"
#include "engine/model/ServiceInfo.h"
#include "engine/protocol/ExitReport.h"
#include "engine/protocol/ProxyHealth.h"
#include "engine/protocol/ServiceSeen.h"

namespace vorlane::ExitLookup {

// The error of a lookup that the check service turned away for now (429 or 503).
inline constexpr std::string_view unavailableCode = ProxyHealth::kLookupUnavailable;
// The error a caller records when it refuses a lookup for the rate limit below.
inline constexpr std::string_view tooOftenCode = ProxyHealth::kLookupTooOften;
// At most this many lookups may start within any 60 seconds; the caller keeps the times.
inline constexpr int perMinuteLimit = 5;
inline constexpr std::string_view defaultEndpoint = Brand::checkURL;

// Where the requests go and how long they may take. The defaults are the product's; tests
// point them at local servers.
struct RequestOptions {
    std::string endpoint = std::string(defaultEndpoint);
    // The services whose trace page is asked, in the order of the report.
    std::vector<ServiceInfo> traced;
    // Idle time-outs; each request is also capped at twice its idle time-out overall.
    std::chrono::milliseconds checkTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds traceTimeout{std::chrono::seconds(10)};

    // The built-in traced services.
    static RequestOptions standard();
};

// The check request, then the traces. Throws the client's HttpError for a transport failure,
// ProxyError for a refusal of the check service, and json::DecodeError for an unreadable report.
asio::awaitable<ExitReport> request(HttpClient& client, const RequestOptions& options);

// What each traced service sees, in the order of `options.traced`; runs all requests at once.
// Never throws: a failed trace is an entry with its error.
asio::awaitable<std::vector<ServiceSeen>> traces(HttpClient& client, const RequestOptions& options);

// One trace answer (or failure) as the service's entry.
ServiceSeen traceEntry(const ServiceInfo& service, const HttpResult& result);

// "checkedAt" of the check service: an internet date-time, with or without fractional seconds.
// Anything else leaves the date absent: an unreadable date is no check time.
std::optional<Date> decodeDate(const Json& value);

}  // namespace vorlane::ExitLookup
