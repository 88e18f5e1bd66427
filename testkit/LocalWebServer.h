#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests, with or without TLS. Each
// connection carries one request; a handler chosen by the test decides the answer, which can be
// delayed or withheld. Runs on threads of its own; the destructor stops everything.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::testkit {

struct WebRequest {
    std::string method;
    std::string target;  // as on the request line ("/api/ip", or an absolute URL)
    std::string host;    // the Host header
    std::string userAgent;
    std::string head;    // the whole request head
    std::string serverName;  // the TLS client's SNI, empty without one
    std::string body;        // as many bytes as the Content-Length header announced
};

struct WebReply {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    // Sent as it is instead of a response built from the fields above.
    std::optional<std::string> raw;
    std::chrono::milliseconds delay{0};
    // Never answer; the connection stays open until the server stops.
    bool stall = false;
    // After answering, keep the connection open until the server stops.
    bool keepOpen = false;

    static WebReply text(int status, std::string body) {
        WebReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static WebReply json(int status, std::string body) {
        WebReply reply = text(status, std::move(body));
        reply.contentType = "application/json";
        return reply;
    }
    static WebReply verbatim(std::string bytes) {
        WebReply reply;
        reply.raw = std::move(bytes);
        return reply;
    }
    static WebReply never() {
        WebReply reply;
        reply.stall = true;
        return reply;
    }
    WebReply heldOpen() && {
        keepOpen = true;
        return std::move(*this);
    }
    WebReply after(std::chrono::milliseconds wait) && {
        delay = wait;
        return std::move(*this);
    }
};

struct TlsFiles {
    std::string certificateFile;
    std::string keyFile;
};

class LocalWebServer {
public:
    using Handler = std::function<WebReply(const WebRequest&)>;

    // Plain HTTP when `tls` is absent. Throws std::runtime_error when it cannot listen.
    explicit LocalWebServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
    ~LocalWebServer();
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Every request received so far, in arrival order.
    std::vector<WebRequest> requests() const;
    // How many connections were accepted so far, whether or not a request came on them.
    std::size_t connections() const;

private:
    void acceptLoop();
    void serve(int fd);
    bool waitOrStop(std::chrono::milliseconds delay);  // false when the server stops first

    Handler handler_;
    void* tls_ = nullptr;  // SSL_CTX*
    int listenFd_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex lock_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<WebRequest> requests_;
    std::size_t accepted_ = 0;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace vorlane::testkit
