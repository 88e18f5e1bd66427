// Name lookups before connecting, as the machine's own configuration makes them: each test runs
// in a child process with a network namespace of its own (loopback only, where a DNS server of
// the test answers on port 53) and a mount namespace in which /etc/resolv.conf and /etc/hosts
// are the test's. A name whose server never answers delays no other name, and callers of a name
// already being looked up share its answer.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "engine/traffic/AresHostLookup.h"
#include "engine/traffic/UpstreamConnector.h"
#include "platform/linux/tests/InChild.h"
#include "testkit/Eventually.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"
#include "testkit/ScriptedDnsServer.h"
#include "testkit/StandInNetwork.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedDnsServer;

// Runs `check` in a child with a network of its own and the given resolver files; "ok...", or
// what went wrong.
std::string inOwnNetwork(const std::string& resolvConf, const std::string& hosts,
                         const std::function<std::string()>& check, unsigned limit = 30) {
    testkit::TemporaryFolder folder;
    std::ofstream(folder.file("resolv.conf")) << resolvConf;
    std::ofstream(folder.file("hosts")) << hosts;
    return platform::testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "unshare failed";
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts not private";
        for (const char* name : {"resolv.conf", "hosts"}) {
            const std::string into = std::string("/etc/") + name;
            if (::mount(folder.file(name).c_str(), into.c_str(), nullptr, MS_BIND, nullptr) != 0) return "no bind of " + into;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                        (loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP),
                         ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
        ::close(fd);
        if (!up) return "loopback stays down";
        return check();
    }, limit);
}

// What one lookup gave: its addresses, "not found", "try again", or the error's text.
std::string outcomeText(HostLookup& names, asio::io_context& io, const std::string& host) {
    std::promise<std::string> done;
    auto ask = [&]() -> asio::awaitable<void> {
        try {
            std::string text;
            for (const auto& address : co_await names.addresses(host)) text += (text.empty() ? "" : " ") + address.to_string();
            done.set_value(text);
        } catch (const std::system_error& error) {
            done.set_value(error.code() == asio::error::host_not_found             ? "not found"
                           : error.code() == asio::error::host_not_found_try_again ? "try again"
                                                                                    : error.what());
        }
    };
    asio::co_spawn(io, ask, asio::detached);
    auto future = done.get_future();
    return future.wait_for(20s) == std::future_status::ready ? future.get() : "no answer";
}

class HostLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "namespaces of its own need root";
    }
};

// Sixteen names whose server never answers are under way when a name of /etc/hosts is asked
// for: it is answered at once, a short name gets the search domain, and an unknown one fails;
// the hung ones end by the resolver's own time-out (resolv.conf's options), each on its own.
TEST_F(HostLookupTest, SixteenHungNamesDelayNoNameOfTheHostsFile) {
    const std::string result = inOwnNetwork(
        "nameserver 127.0.0.1\nsearch search.test\noptions timeout:1 attempts:1\n",
        "127.0.0.1 localhost\n192.0.2.77 fromhosts.test\n", []() -> std::string {
            ScriptedDnsServer server("127.0.0.1", 53, [](const std::string& name) {
                if (name.starts_with("hang")) return ScriptedDnsServer::Reply::silence();
                if (name == "printer.search.test") return ScriptedDnsServer::Reply::with({"192.0.2.79"});
                return ScriptedDnsServer::Reply::notFound();
            });
            asio::io_context io;
            auto work = asio::make_work_guard(io);
            std::thread thread([&] { io.run(); });
            // The process's own lookup (HostLookup::system()) is of this kind; the child makes one
            // of its own, since a lookup the parent made before the fork has no thread here.
            AresHostLookup names;

            constexpr int kHung = 16;
            std::atomic<int> hungEnded{0};
            std::vector<std::string> hungOutcomes(kHung);
            std::vector<std::thread> hung;
            for (int i = 0; i < kHung; ++i)
                hung.emplace_back([&, i] {
                    hungOutcomes[i] = outcomeText(names, io, "hang" + std::to_string(i) + ".example");
                    ++hungEnded;
                });
            // The server has seen the hung names that the resolver lets run at once.
            auto asked = [&] {
                std::set<std::string> distinct;
                for (const auto& name : server.questions())
                    if (name.starts_with("hang")) distinct.insert(name);
                return distinct.size();
            };
            testkit::eventually([&] { return asked() >= 8; }, 5s);

            const auto start = std::chrono::steady_clock::now();
            const std::string fromHosts = outcomeText(names, io, "fromhosts.test");
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            const std::string searched = outcomeText(names, io, "printer");
            const std::string unknown = outcomeText(names, io, "nowhere.example");
            const int endedEarly = hungEnded.load();
            for (auto& t : hung) t.join();
            work.reset();
            thread.join();

            std::string failures;
            if (fromHosts != "192.0.2.77") failures += "hosts name gave '" + fromHosts + "'; ";
            if (took >= 500ms) failures += "hosts name took " + std::to_string(took.count()) + " ms; ";
            if (endedEarly != 0) failures += std::to_string(endedEarly) + " hung names ended before it; ";
            if (searched != "192.0.2.79") failures += "short name gave '" + searched + "'; ";
            if (unknown != "not found") failures += "unknown name gave '" + unknown + "'; ";
            for (const auto& outcome : hungOutcomes)
                if (outcome != "try again") failures += "a hung name gave '" + outcome + "'; ";
            return failures.empty() ? "ok, the hosts name in " + std::to_string(took.count()) + " ms" : failures;
        });
    EXPECT_EQ(result.rfind("ok", 0), 0u) << result;
    std::cout << "[          ] " << result << "\n";
}

// Forty browsers open tunnels at once through a proxy known by its name, whose server answers
// after half a second: one lookup answers them all, and every tunnel opens well inside its start
// limit.
TEST_F(HostLookupTest, FortyTunnelsThroughAProxyNamedByHostShareOneLookup) {
    const std::string result = inOwnNetwork("nameserver 127.0.0.1\n", "127.0.0.1 localhost\n", []() -> std::string {
        ScriptedDnsServer server("127.0.0.1", 53, [](const std::string& name) {
            if (name != "proxy.test") return ScriptedDnsServer::Reply::notFound();
            std::this_thread::sleep_for(500ms);
            return ScriptedDnsServer::Reply::with({"127.0.0.1"});
        });
        constexpr int kTunnels = 40;
        AresHostLookup names;
        auto proxy = testkit::startMicrosocks();
        testkit::LocalWebServer web([](const testkit::WebRequest& request) {
            return testkit::WebReply::text(200, "through " + request.target);
        });
        testkit::StandInUpstream network;
        UpstreamConnector::Options options;
        options.names = &names;
        UpstreamConnector connector(network.resolver, network.physical, network.route, options);
        ProxySettings settings = proxy->settings();
        settings.host = "proxy.test";

        asio::io_context io;
        std::vector<std::string> answers(kTunnels);
        for (int i = 0; i < kTunnels; ++i) {
            auto tunnel = [&, i]() -> asio::awaitable<void> {
                try {
                    auto stream = co_await connector.connect(UpstreamTarget::proxy(settings, "127.0.0.1", web.port()));
                    const std::string request = "GET /" + std::to_string(i) + " HTTP/1.0\r\nHost: t\r\n\r\n";
                    co_await stream->send(Bytes(request.begin(), request.end()), false);
                    for (;;) {
                        auto chunk = co_await stream->receive(65536);
                        answers[i].append(chunk.data.begin(), chunk.data.end());
                        if (chunk.isComplete) break;
                    }
                    stream->cancel();
                } catch (const std::exception& error) {
                    answers[i] = error.what();
                }
            };
            asio::co_spawn(io, tunnel, asio::detached);
        }
        io.run_for(30s);
        std::string failures;
        for (int i = 0; i < kTunnels; ++i)
            if (answers[i].find("through /" + std::to_string(i)) == std::string::npos)
                failures += std::to_string(i) + ": " + answers[i] + "; ";
        // One lookup: one question of each type (A and AAAA).
        std::map<std::string, int> asked;
        for (const auto& name : server.questions()) ++asked[name];
        if (asked != std::map<std::string, int>{{"proxy.test", 2}}) {
            failures += "questions:";
            for (const auto& [name, count] : asked) failures += " " + name + " x" + std::to_string(count);
        }
        return failures.empty() ? "ok" : failures;
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
