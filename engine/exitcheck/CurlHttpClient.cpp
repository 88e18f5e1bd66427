#include "engine/exitcheck/CurlHttpClient.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/support/CallbackBridge.h"

namespace vorlane {

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl cannot start");
    });
}

long wholeSeconds(std::chrono::milliseconds duration) {
    const auto seconds = (duration.count() + 999) / 1000;
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(seconds, 1));
}

}  // namespace

// A group of requests submitted together; completed once every transfer has its result.
struct CurlHttpClient::Batch {
    std::vector<HttpRequest> requests;
    std::vector<std::optional<HttpResult>> results;
    std::size_t remaining = 0;
    std::function<void(std::vector<HttpResult>)> complete;

    void finish(std::size_t index, HttpResult result) {
        results[index] = std::move(result);
        if (--remaining > 0) return;
        std::vector<HttpResult> out;
        out.reserve(results.size());
        for (auto& entry : results) out.push_back(std::move(*entry));
        complete(std::move(out));
    }

    void cancelAll() {
        for (std::size_t i = 0; i < results.size(); ++i)
            if (!results[i]) finish(i, HttpError(HttpError::Kind::cancelled, "request cancelled"));
    }
};

// One request on the wire: its easy handle and what has arrived so far.
struct CurlHttpClient::Transfer {
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    CURL* easy = nullptr;
    std::string body;
    std::size_t maxBody = 0;
    bool tooLarge = false;
    char errorText[CURL_ERROR_SIZE] = {};

    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::size_t bytes = size * count;
        if (transfer->body.size() + bytes > transfer->maxBody) {
            transfer->tooLarge = true;
            return 0;  // libcurl ends the transfer with a write error
        }
        transfer->body.append(data, bytes);
        return bytes;
    }

    HttpResult result(CURLcode code) const {
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            return HttpResponse{status, body};
        }
        if (tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return HttpError(HttpError::Kind::failed,
                             "response body larger than " + std::to_string(maxBody) + " bytes");
        const std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
        return HttpError(code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::timedOut : HttpError::Kind::failed,
                         text);
    }
};

CurlHttpClient::CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("libcurl cannot create a transfer group");
    for (const auto& rule : options_.connectTo) {
        curl_slist* extended = curl_slist_append(connectToList_, rule.c_str());
        if (!extended) {
            curl_slist_free_all(connectToList_);
            curl_multi_cleanup(multi_);
            throw std::bad_alloc();
        }
        connectToList_ = extended;
    }
    worker_ = std::thread([this] { run(); });
}

CurlHttpClient::~CurlHttpClient() {
    invalidate();
    worker_.join();
    curl_multi_cleanup(multi_);
    curl_slist_free_all(connectToList_);
}

void CurlHttpClient::invalidate() {
    {
        std::lock_guard guard(lock_);
        invalidated_ = true;
    }
    wake();
}

bool CurlHttpClient::isWebAddress(const std::string& text) {
    CURLU* url = curl_url();
    if (!url) return false;
    const bool parsed = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(url);
    return parsed;
}

void CurlHttpClient::wake() { curl_multi_wakeup(multi_); }

asio::awaitable<std::vector<HttpResult>> CurlHttpClient::fetchAll(std::vector<HttpRequest> requests) {
    if (requests.empty()) co_return std::vector<HttpResult>{};
    // The worker thread completes the batch; the caller resumes on its own executor.
    auto body = [this, &requests](FlowCall::ValueCompletion<std::vector<HttpResult>> done) {
        auto batch = std::make_shared<Batch>();
        batch->requests = std::move(requests);
        batch->results.resize(batch->requests.size());
        batch->remaining = batch->requests.size();
        batch->complete = [done = std::move(done)](std::vector<HttpResult> results) { done(std::move(results)); };
        submit(std::move(batch));
    };
    co_return co_await FlowCall::value<std::vector<HttpResult>>(body);
}

void CurlHttpClient::submit(std::shared_ptr<Batch> batch) {
    {
        std::lock_guard guard(lock_);
        if (!invalidated_) {
            pending_.push_back(std::move(batch));
            batch = nullptr;
        }
    }
    if (batch) {
        batch->cancelAll();
        return;
    }
    wake();
}

void CurlHttpClient::run() {
    std::vector<std::unique_ptr<Transfer>> active;

    const auto release = [this](Transfer& transfer) {
        curl_multi_remove_handle(multi_, transfer.easy);
        curl_easy_cleanup(transfer.easy);
        transfer.easy = nullptr;
    };

    // The transfer group itself failed: every transfer in it ends with that error.
    const auto failAll = [&active, &release](CURLMcode code) {
        for (auto& transfer : active) {
            release(*transfer);
            transfer->batch->finish(transfer->index,
                                    HttpError(HttpError::Kind::failed, std::string("libcurl failed: ") + curl_multi_strerror(code)));
        }
        active.clear();
    };

    const auto begin = [this, &active](const std::shared_ptr<Batch>& batch, std::size_t index) {
        const HttpRequest& request = batch->requests[index];
        auto transfer = std::make_unique<Transfer>();
        transfer->batch = batch;
        transfer->index = index;
        transfer->maxBody = options_.maxBodyBytes;
        transfer->easy = curl_easy_init();
        CURL* easy = transfer->easy;
        if (!easy) {
            batch->finish(index, HttpError(HttpError::Kind::failed, "libcurl cannot create a request"));
            return;
        }
        // The first option libcurl refuses fails the request: it never runs with other settings
        // than these (another proxy, no certificate file, no limits).
        CURLcode refused = CURLE_OK;
        const auto set = [easy, &refused](CURLoption option, auto value) {
            if (refused == CURLE_OK) refused = curl_easy_setopt(easy, option, value);
        };
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_USERAGENT, options_.userAgent.c_str());
        // An explicit empty proxy and no-proxy list: the environment can neither add a proxy
        // nor route any host around the one given.
        set(CURLOPT_PROXY, options_.proxy ? options_.proxy->c_str() : "");
        set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        set(CURLOPT_NOPROXY, "");
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (options_.caFile) set(CURLOPT_CAINFO, options_.caFile->c_str());
        if (connectToList_) set(CURLOPT_CONNECT_TO, connectToList_);
        // Idle time-out: the connection phase as a whole, then at least one byte per period.
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, wholeSeconds(request.idleTimeout));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBodyBytes));
        set(CURLOPT_WRITEFUNCTION, &Transfer::write);
        set(CURLOPT_WRITEDATA, transfer.get());
        set(CURLOPT_ERRORBUFFER, transfer->errorText);
        set(CURLOPT_PRIVATE, transfer.get());
        if (refused != CURLE_OK) {
            curl_easy_cleanup(easy);
            batch->finish(index, HttpError(HttpError::Kind::failed,
                                           std::string("libcurl cannot set up a request: ") + curl_easy_strerror(refused)));
            return;
        }
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            curl_easy_cleanup(easy);
            batch->finish(index, HttpError(HttpError::Kind::failed, "libcurl cannot start a request"));
            return;
        }
        active.push_back(std::move(transfer));
    };

    for (;;) {
        std::vector<std::shared_ptr<Batch>> incoming;
        bool invalidated = false;
        {
            std::lock_guard guard(lock_);
            incoming.swap(pending_);
            invalidated = invalidated_;
        }
        if (invalidated) {
            for (auto& batch : incoming) batch->cancelAll();
            for (auto& transfer : active) {
                release(*transfer);
                transfer->batch->finish(transfer->index,
                                        HttpError(HttpError::Kind::cancelled, "request cancelled"));
            }
            active.clear();
            return;
        }
        for (const auto& batch : incoming)
            for (std::size_t i = 0; i < batch->requests.size(); ++i) begin(batch, i);

        int running = 0;
        if (const CURLMcode failed = curl_multi_perform(multi_, &running); failed != CURLM_OK) failAll(failed);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            void* privateData = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
            auto* transfer = static_cast<Transfer*>(privateData);
            HttpResult result = transfer->result(message->data.result);
            auto batch = transfer->batch;
            const std::size_t index = transfer->index;
            release(*transfer);
            active.erase(std::find_if(active.begin(), active.end(),
                                      [transfer](const auto& entry) { return entry.get() == transfer; }));
            batch->finish(index, std::move(result));
        }
        if (const CURLMcode failed = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); failed != CURLM_OK) {
            // Nothing to wait on: the transfers cannot go on, and the loop must not spin.
            failAll(failed);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace vorlane
