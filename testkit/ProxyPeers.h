#pragma once
// Real peers for tests, all on 127.0.0.1: SOCKS5 proxies (microsocks, dante), an HTTP CONNECT
// proxy (tinyproxy) and a small HTTP server. Each peer is started by the test on a free port,
// is ready (listening) when its start function returns, and is stopped by pid when the object
// is destroyed. Start functions throw std::runtime_error when the peer cannot be started.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/traffic/ProxySettings.h"

namespace vorlane::testkit {

inline constexpr const char* kLoopback = "127.0.0.1";

// A child process in a process group of its own; the destructor kills the group (SIGTERM,
// then SIGKILL) and reaps the child.
class ChildProcess {
public:
    // argv[0] is looked up in PATH. Standard output and error go to `logFile` when given.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the child has exited.
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t unusedPort();

// Waits until process `pid` holds a listening TCP socket on `port`.
bool waitUntilListening(ChildProcess& process, std::uint16_t port,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct Login {
    std::string username;
    std::string password;
};

// A proxy server started by a test.
class ProxyPeer {
public:
    virtual ~ProxyPeer();
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    // Settings that reach this proxy (with its login, if it has one).
    ProxySettings settings() const;

protected:
    ProxyPeer(ProxyKind kind, std::optional<Login> login) : kind_(kind), login_(std::move(login)) {}
    // Writes configuration files here; removed with the peer.
    const std::string& folder();
    // Starts argv (built for a given port) and retries on another port when that one is taken.
    template <class MakeArgv>
    void launch(MakeArgv makeArgv);

private:
    ProxyKind kind_;
    std::optional<Login> login_;
    std::string folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// microsocks, with a login when one is given.
std::unique_ptr<ProxyPeer> startMicrosocks(std::optional<Login> login = std::nullopt);
// dante (danted) without a login, allowing CONNECT to 127.0.0.0/8.
std::unique_ptr<ProxyPeer> startDante();
// tinyproxy; with a login it answers 407 to requests without the right Basic credentials.
std::unique_ptr<ProxyPeer> startTinyproxy(std::optional<Login> login = std::nullopt);

// A minimal HTTP/1.x server on 127.0.0.1 (its own thread): answers every request with
// "200 OK" and `body`, then closes the connection.
class LocalHttpServer {
public:
    explicit LocalHttpServer(std::string body = "hello from the local server\n");
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& body() const { return body_; }
    // The exact response the server sends to each request.
    std::string response() const;
    int requestCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::string body_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace vorlane::testkit
