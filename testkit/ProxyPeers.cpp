#include "testkit/ProxyPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorlane::testkit {
namespace {

// Socket inodes listening on `port` (any local address), from /proc/net/tcp and tcp6.
std::set<std::string> listeningInodes(std::uint16_t port) {
    std::set<std::string> inodes;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted) inodes.insert(inode);
        }
    }
    return inodes;
}

bool holdsOneOf(pid_t pid, const std::set<std::string>& inodes) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}

}  // namespace

LoopbackListener listenOnLoopback(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (fd < 0 || ::bind(fd, generic, length) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, generic, &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    return {fd, ntohs(address.sin_port)};
}

std::uint16_t unusedPort() {
    const auto listener = listenOnLoopback(1);
    ::close(listener.fd);
    return listener.port;
}

bool waitUntilListening(ChildProcess& process, std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process.waitForExit(std::chrono::milliseconds(0))) return false;
        const auto inodes = listeningInodes(port);
        if (!inodes.empty() && holdsOneOf(process.pid(), inodes)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

ProxyPeer::ProxyPeer(ProxyKind kind, std::optional<Login> login) : kind_(kind), login_(std::move(login)) {}

ProxyPeer::~ProxyPeer() { process_.reset(); }  // before the folder goes

ProxySettings ProxyPeer::settings() const {
    return ProxySettings{kLoopback, port_, login_ ? login_->username : "", login_ ? login_->password : "", kind_};
}

std::unique_ptr<ProxyPeer> startMicrosocks(std::optional<Login> login) {
    auto peer = std::make_unique<ProxyPeer>(ProxyKind::socks5, login);
    peer->launch([&](std::uint16_t port) {
        std::vector<std::string> argv{"microsocks", "-i", kLoopback, "-p", std::to_string(port)};
        if (login) argv.insert(argv.end(), {"-u", login->username, "-P", login->password});
        return argv;
    });
    return peer;
}

std::unique_ptr<ProxyPeer> startMicrosocksWithoutUplink() {
    auto peer = std::make_unique<ProxyPeer>(ProxyKind::socks5, std::nullopt);
    // 192.0.2.1 (TEST-NET-1) is on no interface: binding to it fails, and so does each CONNECT.
    peer->launch([&](std::uint16_t port) {
        return std::vector<std::string>{"microsocks", "-i", kLoopback, "-p", std::to_string(port), "-b", "192.0.2.1"};
    });
    return peer;
}

namespace {

// dante on loopback without a login, its CONNECT requests judged by `socksRules`.
std::unique_ptr<ProxyPeer> startDanteWith(const std::string& socksRules) {
    auto peer = std::make_unique<ProxyPeer>(ProxyKind::socks5, std::nullopt);
    const auto& folder = peer->folder();
    // dante forks helper processes: it runs in a group of its own that is ended as a whole.
    peer->launch(
        [&](std::uint16_t port) {
            const auto config = folder.write("danted.conf",
                                             "logoutput: " + folder.file("danted.log") + "\n"
                                             "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
                                             "external: 127.0.0.1\n"
                                             "clientmethod: none\n"
                                             "socksmethod: none\n"
                                             "user.privileged: root\n"
                                             "user.unprivileged: nobody\n"
                                             "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n" +
                                                 socksRules);
            return std::vector<std::string>{"danted", "-f", config, "-p", folder.file("danted.pid")};
        },
        true);
    return peer;
}

}  // namespace

std::unique_ptr<ProxyPeer> startDante() {
    return startDanteWith("socks pass {\n"
                          "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
                          "  command: bind connect udpassociate\n"
                          "  log: connect disconnect error\n"
                          "}\n"
                          "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: udpreply }\n");
}

std::unique_ptr<ProxyPeer> startDanteBlockingAll() {
    return startDanteWith("socks block {\n"
                          "  from: 0.0.0.0/0 to: 0.0.0.0/0\n"
                          "  command: connect\n"
                          "  log: connect error\n"
                          "}\n");
}

namespace {

// tinyproxy on loopback; with `denyAll`, behind a filter that denies every request.
std::unique_ptr<ProxyPeer> startTinyproxyWith(std::optional<Login> login, bool denyAll) {
    auto peer = std::make_unique<ProxyPeer>(ProxyKind::http, login);
    const auto& folder = peer->folder();
    peer->launch([&](std::uint16_t port) {
        std::string config = "Port " + std::to_string(port) + "\n"
                             "Listen 127.0.0.1\n"
                             "Timeout 30\n"
                             "Allow 127.0.0.1\n"
                             "MaxClients 64\n"
                             "LogLevel Error\n"
                             "LogFile \"" + folder.file("tinyproxy.log") + "\"\n";
        if (login) config += "BasicAuth " + login->username + " " + login->password + "\n";
        // An empty filter that denies what it does not list: everything, with 403.
        if (denyAll) config += "FilterDefaultDeny Yes\nFilter \"" + folder.write("nothing.filter", "") + "\"\n";
        return std::vector<std::string>{"tinyproxy", "-d", "-c", folder.write("tinyproxy.conf", config)};
    });
    return peer;
}

}  // namespace

std::unique_ptr<ProxyPeer> startTinyproxy(std::optional<Login> login) { return startTinyproxyWith(std::move(login), false); }

std::unique_ptr<ProxyPeer> startTinyproxyDenyingAll() { return startTinyproxyWith(std::nullopt, true); }

}  // namespace vorlane::testkit
