#include "engine/exitcheck/ExitCheckRequests.h"

#include "engine/model/CloudflareTrace.h"
#include "engine/exitcheck/CurlHttpClient.h"
#include "engine/model/ProxyError.h"
#include "engine/model/ServiceCatalog.h"
#include "engine/support/InternetDate.h"
#include "engine/support/Text.h"

namespace vorlane::ExitLookup {
namespace {

constexpr std::string_view kTracePath = "/cdn-cgi/trace";

HttpRequest get(std::string url, std::chrono::milliseconds idle) { return HttpRequest{std::move(url), idle, 2 * idle}; }

// The "error" text of a JSON object whose values are all text; nothing otherwise.
std::optional<std::string> errorText(const std::string& body) {
    Json document;
    try {
        document = json::parse(body);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    for (const auto& [key, value] : document.items())
        if (!value.is_string()) return std::nullopt;
    const auto error = document.find("error");
    if (error == document.end()) return std::nullopt;
    return error->get<std::string>();
}

}  // namespace

RequestOptions RequestOptions::standard() {
    RequestOptions options;
    options.traced = ServiceCatalog::traced();
    return options;
}

std::optional<Date> decodeDate(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return parseInternetDateTime(value.get_ref<const std::string&>());
}

asio::awaitable<ExitReport> request(HttpClient& client, const RequestOptions& options) {
    // Named first: GCC 12 can destroy a temporary argument of an awaited call twice.
    HttpRequest check = get(options.endpoint, options.checkTimeout);
    const HttpResponse response = co_await client.fetch(std::move(check));
    if (response.status == 503 || response.status == 429) throw ProxyError(std::string(unavailableCode));
    if (response.status != 200) {
        if (auto message = errorText(response.body)) throw ProxyError(std::move(*message));
        throw ProxyError("check server answered " + std::to_string(response.status));
    }
    ExitReport report = ExitReport::decode(json::parse(response.body), &decodeDate);
    report.seen = co_await traces(client, options);
    co_return report;
}

asio::awaitable<std::vector<ServiceSeen>> traces(HttpClient& client, const RequestOptions& options) {
    std::vector<const ServiceInfo*> asked;
    std::vector<HttpRequest> requests;
    for (const auto& service : options.traced) {
        if (!service.traceHost) continue;
        std::string url = "https://" + *service.traceHost + std::string(kTracePath);
        if (!CurlHttpClient::isWebAddress(url)) continue;
        asked.push_back(&service);
        requests.push_back(get(std::move(url), options.traceTimeout));
    }
    const auto results = co_await client.fetchAll(std::move(requests));
    std::vector<ServiceSeen> seen;
    seen.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) seen.push_back(traceEntry(*asked[i], results[i]));
    co_return seen;
}

ServiceSeen traceEntry(const ServiceInfo& service, const HttpResult& result) {
    ServiceSeen entry{service.id, std::nullopt, std::nullopt, std::nullopt};
    if (const auto* error = std::get_if<HttpError>(&result)) {
        entry.error = error->kind() == HttpError::Kind::timedOut ? "timeout" : "unreachable";
        return entry;
    }
    const auto& response = std::get<HttpResponse>(result);
    auto parsed = CloudflareTrace::parse(text::decodeUtf8Lossy(response.body));
    if (response.status == 200 && parsed.ip) {
        entry.ip = std::move(parsed.ip);
        entry.country = std::move(parsed.country);
    } else {
        entry.error = "HTTP " + std::to_string(response.status);
    }
    return entry;
}

}  // namespace vorlane::ExitLookup
