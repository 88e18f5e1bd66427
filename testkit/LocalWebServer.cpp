#include "testkit/LocalWebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>


#include <openssl/ssl.h>

namespace vorlane::testkit {
namespace {

std::string reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

std::string headerValue(const std::string& head, const std::string& lowerName) {
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == lowerName) {
                std::size_t from = colon + 1;
                while (from < line.size() && line[from] == ' ') ++from;
                return line.substr(from);
            }
        }
        start = end;
    }
    return {};
}

// One accepted connection, plain or TLS.
class Stream {
public:
    Stream(int fd, SSL_CTX* context) : fd_(fd) {
        if (!context) return;
        ssl_ = SSL_new(context);
        SSL_set_fd(ssl_, fd);
        if (SSL_accept(ssl_) != 1) ok_ = false;
    }
    ~Stream() {
        if (ssl_) {
            if (ok_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    bool ok() const { return ok_; }
    // The name the client asked for in its TLS hello (SNI); empty without one or without TLS.
    std::string serverName() const {
        const char* name = ssl_ && ok_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
        return name ? name : "";
    }
    long read(char* buffer, int size) {
        if (ssl_) return SSL_read(ssl_, buffer, size);
        return ::read(fd_, buffer, static_cast<std::size_t>(size));
    }
    void write(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const long n = ssl_ ? SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent))
                                : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
};

}  // namespace

LocalWebServer::LocalWebServer(Handler handler, std::optional<TlsFiles> tls) : handler_(std::move(handler)) {
    // A client that hangs up early must not kill the test with SIGPIPE (TLS writes use write()).
    ::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate_chain_file(context, tls->certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(context);
            throw std::runtime_error("test server: cannot load its certificate");
        }
        tls_ = context;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
        throw std::runtime_error("test server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalWebServer::~LocalWebServer() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listenFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<WebRequest> LocalWebServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::size_t LocalWebServer::connections() const {
    std::lock_guard guard(lock_);
    return accepted_;
}

bool LocalWebServer::waitOrStop(std::chrono::milliseconds delay) {
    std::unique_lock guard(lock_);
    return !stopped_.wait_for(guard, delay, [this] { return stopping_; });
}

void LocalWebServer::acceptLoop() {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stopping_) return;
        }
        pollfd entry{listenFd_, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::lock_guard guard(lock_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_.insert(fd);
        ++accepted_;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LocalWebServer::serve(int fd) {
    {
        Stream stream(fd, static_cast<SSL_CTX*>(tls_));
        std::string head;
        std::string body;
        bool complete = false;
        while (stream.ok() && head.size() < 65536) {
            char buffer[4096];
            const long n = stream.read(buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
            if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
                body = head.substr(end + 4);
                head.resize(end + 4);
                complete = true;
                break;
            }
        }
        // The body the head announced, read to its end.
        const std::string announced = complete ? headerValue(head, "content-length") : std::string();
        const std::size_t length = announced.empty() ? 0 : std::strtoull(announced.c_str(), nullptr, 10);
        while (complete && body.size() < length && length <= (1u << 24)) {
            char buffer[4096];
            const long n = stream.read(buffer, sizeof buffer);
            if (n <= 0) break;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        if (complete) {
            WebRequest request;
            const std::string line = head.substr(0, head.find("\r\n"));
            const std::size_t first = line.find(' ');
            const std::size_t second = line.find(' ', first + 1);
            request.method = line.substr(0, first);
            request.target = line.substr(first + 1, second - first - 1);
            request.host = headerValue(head, "host");
            request.userAgent = headerValue(head, "user-agent");
            request.head = head;
            request.serverName = stream.serverName();
            request.body = body.substr(0, length);
            {
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            const WebReply reply = handler_(request);
            bool answer = !reply.stall && (reply.delay.count() == 0 || waitOrStop(reply.delay));
            if (reply.stall) waitOrStop(std::chrono::hours(1));
            if (answer) {
                if (reply.raw) {
                    stream.write(*reply.raw);
                } else {
                    stream.write("HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) +
                                 "\r\nContent-Type: " + reply.contentType +
                                 "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + reply.body);
                }
                if (reply.keepOpen) waitOrStop(std::chrono::hours(1));
            }
        }
    }
    std::lock_guard guard(lock_);
    open_.erase(fd);
    ::close(fd);
}

}  // namespace vorlane::testkit
