// The DNS servers of an interface as systemd-resolved knows them, asked over a private bus
// (a real dbus-daemon) where a stand-in answers for resolved, and the resolv.conf fallback.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/ResolvConf.h"
#include "platform/linux/SystemDNSConfiguration.h"
#include "platform/linux/UniqueFd.h"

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

// Answers for systemd-resolved on a bus: the manager's "DNS" property, nothing else.
class StandInResolved {
public:
    StandInResolved(const std::string& busAddress, std::vector<LinkServer> servers)
        : servers_(std::move(servers)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, busAddress.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ready_ = sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0) >= 0 &&
                 sd_bus_add_object(bus_, nullptr, "/org/freedesktop/resolve1", &StandInResolved::handle, this) >= 0;
        if (ready_) thread_ = std::thread([this] { serve(); });
    }
    ~StandInResolved() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    bool ready() const { return ready_; }

private:
    static int handle(sd_bus_message* call, void* self, sd_bus_error*) {
        if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Get")) return 0;
        const char* interface = nullptr;
        const char* property = nullptr;
        if (sd_bus_message_read(call, "ss", &interface, &property) < 0 || std::strcmp(property, "DNS") != 0) return 0;
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(call, &reply);
        sd_bus_message_open_container(reply, 'v', "a(iiay)");
        sd_bus_message_open_container(reply, 'a', "(iiay)");
        for (const auto& server : static_cast<StandInResolved*>(self)->servers_) {
            unsigned char bytes[16];
            inet_pton(server.family, server.address.c_str(), bytes);
            sd_bus_message_open_container(reply, 'r', "iiay");
            sd_bus_message_append(reply, "ii", server.index, server.family);
            sd_bus_message_append_array(reply, 'y', bytes, server.family == AF_INET ? 4 : 16);
            sd_bus_message_close_container(reply);
        }
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
        sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return 1;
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

    std::vector<LinkServer> servers_;
    UniqueFd stop_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::thread thread_;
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
        return SystemDNSConfiguration({(folder_ / "resolv.conf").string(), busAddress});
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

TEST_F(SystemDNSConfigurationTest, WithoutResolvedTheFileServesWithoutLoopbackAddresses) {
    PrivateBus bus(folder_);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const Servers fromFile{"192.0.2.1"};
    EXPECT_EQ(configuration(bus.address()).interfaceServers("lo"), fromFile);  // a bus, but no resolved on it
    EXPECT_EQ(configuration("unix:path=" + (folder_ / "nothing").string()).interfaceServers("lo"), fromFile);  // no bus
    EXPECT_EQ(configuration(bus.address()).interfaceServers("no-such-link0"), fromFile);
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
