#pragma once
// The HTTP client on libcurl: one worker thread drives every transfer of the client through one
// multi handle, so requests of a batch run in parallel.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "engine/exitcheck/HttpClient.h"

namespace vorlane {

struct HttpClientOptions {
    // Every request goes through this HTTP proxy ("127.0.0.1:47123"); HTTPS as a CONNECT
    // tunnel. Absent: no proxy at all. Proxy variables of the environment are never used.
    std::optional<std::string> proxy;
    // Trust only the certificate authorities in this PEM file instead of the system's.
    std::optional<std::string> caFile;
    // Reach "host:port" at another "host:port" (libcurl's connect-to rules,
    // "name:443:127.0.0.1:8443"); the certificate is still checked against the name asked for.
    std::vector<std::string> connectTo;
    std::string userAgent = "Vorlane";
    // Bodies longer than this fail the request.
    std::size_t maxBodyBytes = 1024 * 1024;
};

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientOptions options);
    // Invalidates the client and waits for its worker to finish.
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    asio::awaitable<std::vector<HttpResult>> fetchAll(std::vector<HttpRequest> requests) override;
    void invalidate() override;

    // Whether libcurl reads `text` as a whole web address (scheme, host and the rest).
    static bool isWebAddress(const std::string& text);

    struct Batch;
    struct Transfer;

private:
    void submit(std::shared_ptr<Batch> batch);
    void run();
    void wake();

    HttpClientOptions options_;
    CURLM* multi_ = nullptr;               // driven by the worker only (others may wake it)
    curl_slist* connectToList_ = nullptr;  // shared read-only by all transfers

    std::mutex lock_;
    std::vector<std::shared_ptr<Batch>> pending_;  // submitted, not yet seen by the worker
    bool invalidated_ = false;
    std::thread worker_;
};

}  // namespace vorlane
