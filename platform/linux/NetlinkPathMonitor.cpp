#include "platform/linux/NetlinkPathMonitor.h"

#include <net/if.h>  // before the kernel headers, which then leave its definitions alone
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "platform/linux/Rtnetlink.h"

namespace vorlane::platform {
namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string deviceType(const std::string& name) {
    std::ifstream uevent("/sys/class/net/" + name + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
    }
    return {};
}

}  // namespace

InterfaceType classifyFromSysfs(const std::string& name, unsigned short linkType, unsigned flags) {
    if ((flags & IFF_LOOPBACK) != 0 || linkType == ARPHRD_LOOPBACK) return InterfaceType::loopback;
    if (linkType == ARPHRD_PPP || linkType == ARPHRD_NONE || linkType == ARPHRD_TUNNEL ||
        linkType == ARPHRD_TUNNEL6 || linkType == ARPHRD_SIT || linkType == ARPHRD_IPGRE) {
        return InterfaceType::tunnel;
    }
    const std::string base = "/sys/class/net/" + name;
    const std::string type = deviceType(name);
    if (exists(base + "/tun_flags") || type == "wireguard") return InterfaceType::tunnel;
    if (exists(base + "/bridge") || type == "bridge") return InterfaceType::other;
    if (type == "wwan") return InterfaceType::cellular;
    if (type == "wlan" || exists(base + "/wireless") || exists(base + "/phy80211")) return InterfaceType::wifi;
    if (linkType == ARPHRD_ETHER && exists(base + "/device")) return InterfaceType::wired;
    return InterfaceType::other;
}

NetlinkPathMonitor::NetlinkPathMonitor(InterfaceClassifier classifier) : classifier_(std::move(classifier)) {}

NetlinkPathMonitor::~NetlinkPathMonitor() { stop(); }

std::vector<InterfaceInfo> NetlinkPathMonitor::snapshot(const InterfaceClassifier& classifier) {
    netlink::Rtnetlink link;
    std::set<unsigned> withAddress;
    for (const auto& address : link.addresses()) withAddress.insert(address.index);
    std::map<unsigned, unsigned> defaultMetric;  // index -> lowest metric of its main-table default
    for (const auto& route : link.routes()) {
        if (route.table != 254 || route.prefix != 0 || route.oif == 0) continue;
        const unsigned metric = route.metric.value_or(0);
        auto [at, inserted] = defaultMetric.emplace(route.oif, metric);
        if (!inserted) at->second = std::min(at->second, metric);
    }
    struct Entry {
        InterfaceInfo info;
        bool hasDefault;
        unsigned metric;
    };
    std::vector<Entry> entries;
    for (const auto& l : link.links()) {
        const bool usable = (l.flags & IFF_UP) != 0 && (l.flags & IFF_RUNNING) != 0 && withAddress.count(l.index) != 0;
        if (!usable) continue;
        const auto route = defaultMetric.find(l.index);
        entries.push_back({{l.name, l.index, classifier(l.name, l.type, l.flags)},
                           route != defaultMetric.end(),
                           route != defaultMetric.end() ? route->second : 0});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.hasDefault != b.hasDefault) return a.hasDefault;
        if (a.metric != b.metric) return a.metric < b.metric;
        return a.info.index < b.info.index;
    });
    std::vector<InterfaceInfo> result;
    for (auto& entry : entries) result.push_back(std::move(entry.info));
    return result;
}

void NetlinkPathMonitor::start(Handler onChange, FailureHandler onFailure) {
    stop();
    auto socket = std::make_unique<netlink::Socket>(NETLINK_ROUTE, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE,
                                                    /*nonblocking=*/true);
    // Without its wake-up descriptor the thread could never be told to stop.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) throw std::system_error(errno, std::system_category(), "path monitor wake-up");
    socket_ = std::move(socket);
    wake_ = std::move(wake);
    // The thread inherits the caller's network namespace, like the socket above.
    thread_ = std::thread([this, onChange = std::move(onChange), onFailure = std::move(onFailure)] {
        run(onChange, onFailure);
    });
}

void NetlinkPathMonitor::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    socket_.reset();
    wake_.reset();
}

void NetlinkPathMonitor::run(const Handler& onChange, const FailureHandler& onFailure) {
    auto report = [&] {
        std::vector<InterfaceInfo> available;
        try {
            available = snapshot(classifier_);
        } catch (const std::system_error&) {
            return;  // a failed dump is retried with the next change
        }
        onChange(available);
    };
    auto fail = [&](int error) {
        if (onFailure) onFailure(std::error_code(error, std::system_category()));
    };
    report();
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{socket_->fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        // Drain the burst (an overflow, ENOBUFS, only means a fresh snapshot is due anyway),
        // then report once.
        for (;;) {
            const ssize_t size = ::recv(socket_->fd(), buffer, sizeof buffer, 0);
            if (size > 0) continue;
            if (size == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;  // drained
            if (errno == ENOBUFS || errno == EINTR) continue;
            return fail(errno);
        }
        report();
    }
}

}  // namespace vorlane::platform
