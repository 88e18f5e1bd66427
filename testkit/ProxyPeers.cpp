#include "testkit/ProxyPeers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

extern char** environ;

namespace vorlane::testkit {
namespace {

using namespace std::chrono_literals;
constexpr int kLaunchAttempts = 5;
constexpr auto kStopGrace = 2s;

std::string makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-peer-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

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

bool ownsOneOf(pid_t pid, const std::set<std::string>& inodes) {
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

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string output = logFile.empty() ? "/dev/null" : logFile;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int result = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) throw std::runtime_error("cannot start " + argv.at(0));
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::kill(-pid_, SIGKILL);  // helpers the child left behind in its group
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool ChildProcess::running() {
    if (reaped_) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

std::uint16_t unusedPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address(kLoopback), 0});
    return acceptor.local_endpoint().port();
}

bool waitUntilListening(ChildProcess& process, std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process.running()) return false;
        const auto inodes = listeningInodes(port);
        if (!inodes.empty() && ownsOneOf(process.pid(), inodes)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

ProxyPeer::~ProxyPeer() {
    process_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

ProxySettings ProxyPeer::settings() const {
    return ProxySettings{kLoopback, port_, login_ ? login_->username : "", login_ ? login_->password : "", kind_};
}

const std::string& ProxyPeer::folder() {
    if (folder_.empty()) folder_ = makeTemporaryFolder();
    return folder_;
}

template <class MakeArgv>
void ProxyPeer::launch(MakeArgv makeArgv) {
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        const auto port = unusedPort();
        auto process = std::make_unique<ChildProcess>(makeArgv(port), folder() + "/output.log");
        if (waitUntilListening(*process, port)) {
            port_ = port;
            process_ = std::move(process);
            return;
        }
    }
    throw std::runtime_error("the proxy did not start listening; see " + folder() + "/output.log");
}

namespace {

class StartedPeer final : public ProxyPeer {
public:
    StartedPeer(ProxyKind kind, std::optional<Login> login) : ProxyPeer(kind, std::move(login)) {}
    using ProxyPeer::folder;
    using ProxyPeer::launch;
};

}  // namespace

std::unique_ptr<ProxyPeer> startMicrosocks(std::optional<Login> login) {
    auto peer = std::make_unique<StartedPeer>(ProxyKind::socks5, login);
    peer->launch([&](std::uint16_t port) {
        std::vector<std::string> argv{"microsocks", "-i", kLoopback, "-p", std::to_string(port)};
        if (login) argv.insert(argv.end(), {"-u", login->username, "-P", login->password});
        return argv;
    });
    return peer;
}

std::unique_ptr<ProxyPeer> startDante() {
    auto peer = std::make_unique<StartedPeer>(ProxyKind::socks5, std::nullopt);
    const std::string folder = peer->folder();
    peer->launch([&](std::uint16_t port) {
        writeFile(folder + "/danted.conf",
                  "logoutput: " + folder + "/danted.log\n"
                  "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
                  "external: 127.0.0.1\n"
                  "clientmethod: none\n"
                  "socksmethod: none\n"
                  "user.privileged: root\n"
                  "user.unprivileged: nobody\n"
                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: bind connect udpassociate }\n"
                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: udpreply }\n");
        return std::vector<std::string>{"danted", "-f", folder + "/danted.conf", "-p", folder + "/danted.pid"};
    });
    return peer;
}

std::unique_ptr<ProxyPeer> startTinyproxy(std::optional<Login> login) {
    auto peer = std::make_unique<StartedPeer>(ProxyKind::http, login);
    const std::string folder = peer->folder();
    peer->launch([&](std::uint16_t port) {
        std::string config = "Port " + std::to_string(port) + "\n"
                             "Listen 127.0.0.1\n"
                             "Timeout 30\n"
                             "Allow 127.0.0.1\n"
                             "MaxClients 64\n"
                             "LogLevel Error\n"
                             "LogFile \"" + folder + "/tinyproxy.log\"\n";
        if (login) config += "BasicAuth " + login->username + " " + login->password + "\n";
        writeFile(folder + "/tinyproxy.conf", config);
        return std::vector<std::string>{"tinyproxy", "-d", "-c", folder + "/tinyproxy.conf"};
    });
    return peer;
}

struct LocalHttpServer::State {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address(kLoopback), 0}};
    std::atomic<int> requests{0};
};

LocalHttpServer::LocalHttpServer(std::string body) : state_(std::make_shared<State>()), body_(std::move(body)) {
    port_ = state_->acceptor.local_endpoint().port();
    // The coroutines get a plain pointer: the state (with its io_context) outlives them, and
    // destroying the io_context destroys their frames.
    auto serve = [](State* state, asio::ip::tcp::socket socket,
                    std::string response) -> asio::awaitable<void> {
        std::string request;
        auto [error, size] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                                             asio::experimental::as_tuple(asio::use_awaitable));
        if (error) co_return;
        ++state->requests;
        co_await asio::async_write(socket, asio::buffer(response), asio::experimental::as_tuple(asio::use_awaitable));
        std::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    };
    auto accept = [](State* state, std::string response, auto serveOne) -> asio::awaitable<void> {
        while (true) {
            auto [error, socket] = co_await state->acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
            if (error) co_return;
            asio::co_spawn(state->io, serveOne(state, std::move(socket), response), asio::detached);
        }
    };
    asio::co_spawn(state_->io, accept(state_.get(), response(), serve), asio::detached);
    thread_ = std::thread([state = state_] { state->io.run(); });
}

LocalHttpServer::~LocalHttpServer() {
    state_->io.stop();
    thread_.join();
}

std::string LocalHttpServer::response() const {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body_.size()) +
           "\r\nConnection: close\r\n\r\n" + body_;
}

int LocalHttpServer::requestCount() const { return state_->requests.load(); }

}  // namespace vorlane::testkit
