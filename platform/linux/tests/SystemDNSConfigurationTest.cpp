// The DNS servers of an interface: as systemd-resolved or NetworkManager knows them, asked over
// a private bus (a real dbus-daemon) where stand-ins answer for them; from DHCP leases; and from
// the link's own networks and router where nothing else tells.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/linux/DhcpLeases.h"
#include "platform/linux/ResolvConf.h"
#include "platform/linux/SystemDNSConfiguration.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;

// A bus of the test's own: dbus-daemon started in the background, ready when its start
// command returns, and killed by its pid at the end.
class PrivateBus {
public:
    explicit PrivateBus(const fs::path& folder) {
        const std::string command = "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 "
                                    "--address=unix:path=" + (folder / "bus").string();
        FILE* output = ::popen(command.c_str(), "r");
        if (!output) return;
        char line[512];
        if (std::fgets(line, sizeof line, output)) address_ = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, output)) pid_ = std::atoi(line);
        ::pclose(output);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

struct LinkServer {
    int index;
    int family;
    std::string address;
};

// A service on a bus: it takes a well-known name and answers the calls to every object under
// `root` with `handle` (which returns 1 when it answered, 0 to leave a call unanswered), on a
// thread of its own.
class BusService {
public:
    using Handler = std::function<int(sd_bus_message* call)>;

    BusService(const std::string& busAddress, const char* name, const char* root, Handler handle)
        : handle_(std::move(handle)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, busAddress.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ready_ = sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, name, 0) >= 0 &&
                 sd_bus_add_fallback(bus_, nullptr, root, &BusService::dispatch, this) >= 0;
        if (ready_) thread_ = std::thread([this] { serve(); });
    }
    ~BusService() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    bool ready() const { return ready_; }

    // Answers a property Get with one value of `type`, written by `append`.
    static int answerProperty(sd_bus_message* call, const char* type, const std::function<void(sd_bus_message*)>& append) {
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(call, &reply);
        sd_bus_message_open_container(reply, 'v', type);
        append(reply);
        sd_bus_message_close_container(reply);
        sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return 1;
    }
    // The interface and property a Get asks for, or empty texts for any other call.
    static std::pair<std::string, std::string> propertyAsked(sd_bus_message* call) {
        const char* interface = nullptr;
        const char* property = nullptr;
        if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Get") ||
            sd_bus_message_read(call, "ss", &interface, &property) < 0)
            return {};
        return {interface, property};
    }

private:
    static int dispatch(sd_bus_message* call, void* self, sd_bus_error*) {
        return static_cast<BusService*>(self)->handle_(call);
    }
    void serve() {
        for (;;) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) return;
            if (processed > 0) continue;
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
        }
    }

    Handler handle_;
    UniqueFd stop_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::thread thread_;
};

// Answers for systemd-resolved on a bus: the manager's "DNS" property, nothing else.
class StandInResolved {
public:
    StandInResolved(const std::string& busAddress, std::vector<LinkServer> servers)
        : servers_(std::move(servers)),
          service_(busAddress, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                   [this](sd_bus_message* call) { return handle(call); }) {}
    bool ready() const { return service_.ready(); }

private:
    int handle(sd_bus_message* call) {
        if (BusService::propertyAsked(call).second != "DNS") return 0;
        return BusService::answerProperty(call, "a(iiay)", [this](sd_bus_message* reply) {
            sd_bus_message_open_container(reply, 'a', "(iiay)");
            for (const auto& server : servers_) {
                unsigned char bytes[16];
                inet_pton(server.family, server.address.c_str(), bytes);
                sd_bus_message_open_container(reply, 'r', "iiay");
                sd_bus_message_append(reply, "ii", server.index, server.family);
                sd_bus_message_append_array(reply, 'y', bytes, server.family == AF_INET ? 4 : 16);
                sd_bus_message_close_container(reply);
            }
            sd_bus_message_close_container(reply);
        });
    }

    std::vector<LinkServer> servers_;
    BusService service_;  // last: it calls handle()
};

// Answers for NetworkManager on a bus: one device by interface name, its IPv4 configuration
// object, and that configuration's "NameserverData" (or only the older "Nameservers").
class StandInNetworkManager {
public:
    StandInNetworkManager(const std::string& busAddress, std::string interfaceName, std::vector<std::string> servers,
                          bool onlyNumbers = false)
        : interfaceName_(std::move(interfaceName)),
          servers_(std::move(servers)),
          onlyNumbers_(onlyNumbers),
          service_(busAddress, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                   [this](sd_bus_message* call) { return handle(call); }) {}
    bool ready() const { return service_.ready(); }

private:
    static constexpr const char* kDevice = "/org/freedesktop/NetworkManager/Devices/7";
    static constexpr const char* kConfiguration = "/org/freedesktop/NetworkManager/IP4Config/3";

    int handle(sd_bus_message* call) {
        const std::string path = sd_bus_message_get_path(call);
        if (sd_bus_message_is_method_call(call, "org.freedesktop.NetworkManager", "GetDeviceByIpIface")) {
            const char* name = nullptr;
            sd_bus_message_read(call, "s", &name);
            if (!name || interfaceName_ != name) {
                sd_bus_reply_method_errorf(call, "org.freedesktop.NetworkManager.UnknownDevice", "No device found");
                return 1;
            }
            sd_bus_reply_method_return(call, "o", kDevice);
            return 1;
        }
        const auto [interface, property] = BusService::propertyAsked(call);
        if (path == kDevice && property == "Ip4Config")
            return BusService::answerProperty(call, "o", [](sd_bus_message* reply) { sd_bus_message_append(reply, "o", kConfiguration); });
        if (path == kConfiguration && property == "NameserverData" && !onlyNumbers_) {
            return BusService::answerProperty(call, "aa{sv}", [this](sd_bus_message* reply) {
                sd_bus_message_open_container(reply, 'a', "a{sv}");
                for (const auto& server : servers_) {
                    sd_bus_message_open_container(reply, 'a', "{sv}");
                    sd_bus_message_append(reply, "{sv}", "address", "s", server.c_str());
                    sd_bus_message_append(reply, "{sv}", "origin", "s", "dhcp");
                    sd_bus_message_close_container(reply);
                }
                sd_bus_message_close_container(reply);
            });
        }
        if (path == kConfiguration && property == "Nameservers") {
            return BusService::answerProperty(call, "au", [this](sd_bus_message* reply) {
                std::vector<std::uint32_t> numbers;
                for (const auto& server : servers_) {
                    in_addr address{};
                    inet_pton(AF_INET, server.c_str(), &address);
                    numbers.push_back(address.s_addr);
                }
                sd_bus_message_append_array(reply, 'u', numbers.data(), numbers.size() * sizeof(std::uint32_t));
            });
        }
        if (path == kConfiguration && !property.empty()) {
            sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownProperty", "no such property");
            return 1;
        }
        return 0;
    }

    std::string interfaceName_;
    std::vector<std::string> servers_;
    bool onlyNumbers_;
    BusService service_;  // last: it calls handle()
};

class SystemDNSConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vorlane-dns-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "resolv.conf") << "# written by the test\nnameserver 127.0.0.53\nnameserver 192.0.2.1\n"
                                                  "options edns0\nnameserver ::1\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    SystemDNSConfiguration configuration(const std::string& busAddress) const {
        fs::create_directories(folder_ / "leases");
        return SystemDNSConfiguration({(folder_ / "resolv.conf").string(), busAddress, {(folder_ / "leases").string()}});
    }
    // A file written `age` seconds ago.
    void write(const fs::path& path, const std::string& text, int age) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    fs::path folder_;
};

using Servers = std::vector<std::string>;

TEST_F(SystemDNSConfigurationTest, AnInterfaceHasTheServersResolvedKnowsForItsLink) {
    PrivateBus bus(folder_);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const int lo = static_cast<int>(if_nametoindex("lo"));
    // A VPN's link comes first in resolved's list, and there are global servers (link 0).
    StandInResolved resolved(bus.address(), {{lo + 40, AF_INET, "10.8.0.1"},
                                             {0, AF_INET, "9.9.9.9"},
                                             {lo, AF_INET, "192.0.2.53"},
                                             {lo, AF_INET6, "2001:db8::53"}});
    ASSERT_TRUE(resolved.ready());
    const auto dns = configuration(bus.address());
    EXPECT_EQ(dns.interfaceServers("lo"), (Servers{"192.0.2.53", "2001:db8::53"}));
    // The global list stays the file's.
    EXPECT_EQ(dns.systemServers(), (Servers{"127.0.0.53", "192.0.2.1", "::1"}));
}

TEST_F(SystemDNSConfigurationTest, ALinkWithoutServersOfItsOwnHasNone) {
    PrivateBus bus(folder_);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    StandInResolved resolved(bus.address(), {{0, AF_INET, "9.9.9.9"}});
    ASSERT_TRUE(resolved.ready());
    EXPECT_EQ(configuration(bus.address()).interfaceServers("lo"), Servers{});
}

// Without resolved: NetworkManager's servers for the device (in either of its forms), else the
// newest DHCP lease of the link; the file's servers are no link's own.
TEST_F(SystemDNSConfigurationTest, WithoutResolvedNetworkManagerThenTheLeaseNameTheServers) {
    PrivateBus bus(folder_);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const std::string noBus = "unix:path=" + (folder_ / "nothing").string();
    EXPECT_EQ(configuration(bus.address()).interfaceServers("lo"), Servers{});  // a bus, but nobody on it
    EXPECT_EQ(configuration(noBus).interfaceServers("lo"), Servers{});
    EXPECT_EQ(configuration(bus.address()).interfaceServers("no-such-link0"), Servers{});
    {
        StandInNetworkManager manager(bus.address(), "lo", {"192.0.2.60", "192.0.2.61"});
        ASSERT_TRUE(manager.ready());
        EXPECT_EQ(configuration(bus.address()).interfaceServers("lo"), (Servers{"192.0.2.60", "192.0.2.61"}));
    }
    {
        StandInNetworkManager older(bus.address(), "lo", {"192.0.2.62"}, true);
        ASSERT_TRUE(older.ready());
        EXPECT_EQ(configuration(bus.address()).interfaceServers("lo"), Servers{"192.0.2.62"});
    }

    // NetworkManager does not manage the link: its leases tell, the newest first.
    StandInNetworkManager other(bus.address(), "eth9", {"192.0.2.60"});
    ASSERT_TRUE(other.ready());
    write(folder_ / "leases" / "dhclient.leases",
          "lease {\n  interface \"lo\";\n  option domain-name-servers 192.0.2.70;\n}\n"
          "lease {\n  interface \"eth0\";\n  option domain-name-servers 192.0.2.99;\n}\n"
          "lease {\n  interface \"lo\";\n  fixed-address 127.0.0.9;\n  option dhcp-lease-time 600;\n"
          "  option domain-name-servers 192.0.2.71, 192.0.2.72;\n}\n",
          20);
    EXPECT_EQ(configuration(bus.address()).interfaceServers("lo"), (Servers{"192.0.2.71", "192.0.2.72"}));
    write(folder_ / "leases" / std::to_string(if_nametoindex("lo")), "ADDRESS=127.0.0.9\nDNS=192.0.2.80 192.0.2.81\n", 10);
    EXPECT_EQ(configuration(noBus).interfaceServers("lo"), (Servers{"192.0.2.80", "192.0.2.81"}));
    write(folder_ / "leases" / "internal-2c6b-lo.lease", "DNS=192.0.2.90\n", 0);
    EXPECT_EQ(configuration(noBus).interfaceServers("lo"), Servers{"192.0.2.90"});
}

// Without any of those, resolv.conf's servers on the link's own networks, else the link's
// router: never a server the file names elsewhere (a VPN's). In a network namespace of the
// test's own, with a veth link on 192.0.2.0/24 whose router is known only by a route through it.
TEST(SystemDNSConfigurationLinkTest, OnLinkServersOfTheFileThenTheRouter) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    const fs::path folder = fs::temp_directory_path() / ("vorlane-dns-link-" + std::to_string(::getpid()));
    fs::create_directories(folder / "leases");
    const auto result = testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "unshare failed";
        for (const char* step : {"ip link add vldns0 type veth peer name vldns1", "ip addr add 192.0.2.2/24 dev vldns0",
                                 "ip link set vldns0 up", "ip link set vldns1 up",
                                 "ip route add 203.0.113.0/24 via 192.0.2.1 dev vldns0"})
            if (std::system(step) != 0) return std::string("failed: ") + step;
        auto serversWith = [&](const std::string& resolvConf) {
            std::ofstream(folder / "resolv.conf") << resolvConf;
            const SystemDNSConfiguration dns({(folder / "resolv.conf").string(),
                                              "unix:path=" + (folder / "nothing").string(),
                                              {(folder / "leases").string()}});
            std::string text;
            for (const auto& server : dns.interfaceServers("vldns0")) text += server + " ";
            return text;
        };
        std::string failures;
        if (const auto got = serversWith("nameserver 10.8.0.1\nnameserver 192.0.2.53\nnameserver 127.0.0.53\n");
            got != "192.0.2.53 ")
            failures += "on-link: " + got + "; ";
        if (const auto got = serversWith("nameserver 10.8.0.1\n"); got != "192.0.2.1 ") failures += "router: " + got + "; ";
        return failures.empty() ? "ok" : failures;
    });
    fs::remove_all(folder);
    EXPECT_EQ(result, "ok");
}

TEST(DhcpLeasesTest, ServersOfTheLeaseForms) {
    const std::string leases =
        "# comment lease {\nlease {\n  interface \"eth0\";\n  option domain-name-servers 192.0.2.1,192.0.2.2;\n}\n"
        "lease {\n  interface \"eth0\";\n  option domain-name-servers fe80::1, 192.0.2.3;\n}\n"
        "lease {\n  interface \"wlan0\";\n  option domain-name-servers 192.0.2.9;\n}\n"
        "lease {\n  interface \"eth0\";\n  option routers 192.0.2.254;\n}\n";
    EXPECT_EQ(DhcpLeases::parseDhclient(leases, "eth0"), Servers{"192.0.2.3"});  // the last lease naming servers
    EXPECT_EQ(DhcpLeases::parseDhclient(leases, "wlan0"), Servers{"192.0.2.9"});
    EXPECT_EQ(DhcpLeases::parseDhclient(leases, "eth1"), std::nullopt);
    EXPECT_EQ(DhcpLeases::parseDhclient("lease {\n  interface \"eth0\";\n", "eth0"), std::nullopt);
    EXPECT_EQ(DhcpLeases::parseKeyValue("# a lease\nADDRESS=192.0.2.7\nDNS=192.0.2.1 2001:db8::1 192.0.2.2\n"),
              (Servers{"192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(DhcpLeases::parseKeyValue("ADDRESS=192.0.2.7\nNTP=192.0.2.1\n"), std::nullopt);
}

TEST(ResolvConfTest, NameserverLinesInOrder) {
    EXPECT_EQ(ResolvConf::parse("nameserver 192.0.2.1\n# nameserver 192.0.2.9\n;x\n  nameserver\t2001:db8::1  # note\n"
                                "nameserver\nsearch lan\nnameservers 192.0.2.8\nnameserver # comment\nnameserver dns.lan\n"
                                "nameserver fe80::1%eth0\nnameserver 192.0.2.2"),
              (Servers{"192.0.2.1", "2001:db8::1", "fe80::1%eth0", "192.0.2.2"}));
}

// The resolver's time-outs as the C library reads them from "options" lines.
TEST(ResolvConfTest, RetriesOfTheOptionsLines) {
    using namespace std::chrono_literals;
    using R = ResolvConf::Retries;
    const struct {
        const char* text;
        R expected;
    } cases[] = {
        {"nameserver 192.0.2.1\n", R{5000ms, 2}},
        {"options timeout:1 attempts:1\n", R{1000ms, 1}},
        {"options rotate timeout:3\noptions attempts:4 ndots:2\n", R{3000ms, 4}},
        {"options timeout:2\noptions timeout:7\n", R{7000ms, 2}},  // the last one wins
        {"options timeout:99 attempts:9\n", R{30000ms, 5}},         // the C library's ceilings
        {"options timeout:x attempts:\n# options timeout:1\n", R{5000ms, 2}},
        {"options # timeout:1\n", R{5000ms, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolvConf::parseRetries(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vorlane::platform
