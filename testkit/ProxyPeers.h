#pragma once
// Real proxy servers for tests, all on 127.0.0.1: SOCKS5 (microsocks, dante) and HTTP CONNECT
// (tinyproxy). Each is started by the test on a free port, is listening when its start
// function returns, and is stopped by its pid when the object goes away. Start functions throw
// std::runtime_error when the proxy cannot be started. (A destination server for fetches
// through them: testkit/LocalWebServer.h.)
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/model/ProxySettings.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testkit {

inline constexpr const char* kLoopback = "127.0.0.1";

// A TCP socket listening on 127.0.0.1 on a free port (the caller closes `fd`). Throws
// std::runtime_error on failure.
struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};
LoopbackListener listenOnLoopback(int backlog);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago (also: a closed port).
std::uint16_t unusedPort();

// Waits until `process` itself holds a listening TCP socket on `port`; false when it exits or
// the time runs out first.
bool waitUntilListening(ChildProcess& process, std::uint16_t port,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct Login {
    std::string username;
    std::string password;
};

// A proxy server started by a test.
class ProxyPeer {
public:
    ProxyPeer(ProxyKind kind, std::optional<Login> login);
    ~ProxyPeer();
    ProxyPeer(const ProxyPeer&) = delete;
    ProxyPeer& operator=(const ProxyPeer&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // Settings that reach this proxy, with its login when it has one.
    ProxySettings settings() const;
    // Configuration and log files of the proxy live here.
    const TemporaryFolder& folder() const { return folder_; }

    // Starts the command that `makeArgv` builds for a port, on a free port; tries another port
    // when that one was taken meanwhile. Output goes to folder()/output.log.
    template <class MakeArgv>
    void launch(MakeArgv makeArgv, bool ownProcessGroup = false) {
        for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
            const auto port = unusedPort();
            auto process = std::make_unique<ChildProcess>(
                makeArgv(port), ChildOptions{folder_.file("output.log"), ownProcessGroup});
            if (waitUntilListening(*process, port)) {
                port_ = port;
                process_ = std::move(process);
                return;
            }
        }
        throw std::runtime_error("the proxy did not start listening; see " + folder_.file("output.log"));
    }

private:
    static constexpr int kLaunchAttempts = 5;
    ProxyKind kind_;
    std::optional<Login> login_;
    TemporaryFolder folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// microsocks, with a login when one is given.
std::unique_ptr<ProxyPeer> startMicrosocks(std::optional<Login> login = std::nullopt);
// microsocks whose own connections leave from an address this machine lacks, as a proxy whose
// uplink is down: it greets, and answers every CONNECT with code 1.
std::unique_ptr<ProxyPeer> startMicrosocksWithoutUplink();
// dante (danted) without a login, allowing CONNECT to 127.0.0.0/8; its log (folder()/danted.log)
// names each connection it makes.
std::unique_ptr<ProxyPeer> startDante();
// dante whose rules block every CONNECT: it greets, and answers each with code 2.
std::unique_ptr<ProxyPeer> startDanteBlockingAll();
// tinyproxy; with a login (no spaces or colons) it answers 407 without credentials and 401 to
// wrong ones. CONNECT reaches any port.
std::unique_ptr<ProxyPeer> startTinyproxy(std::optional<Login> login = std::nullopt);
// tinyproxy whose filter denies every request, plain or CONNECT, with 403.
std::unique_ptr<ProxyPeer> startTinyproxyDenyingAll();

}  // namespace vorlane::testkit
