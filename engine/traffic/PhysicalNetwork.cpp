#include "engine/traffic/PhysicalNetwork.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/SocketOptions.h"
#include "engine/traffic/ProxyDNS.h"

namespace vorlane {
namespace {

// Both texts carry a non-breaking hyphen (U+2011) between "Wi" and "Fi".
constexpr const char* kNoInterfaceAroundVPN = "no Wi\u2011Fi or Ethernet to go around VPN";
constexpr const char* kNoInterface = "no Wi\u2011Fi or Ethernet";

bool isPhysical(platform::InterfaceType type) {
    using platform::InterfaceType;
    return type == InterfaceType::wired || type == InterfaceType::wifi || type == InterfaceType::cellular;
}

}  // namespace

PhysicalNetwork::PhysicalNetwork(platform::PathMonitor& monitor, const platform::DNSConfiguration& dns,
                                 const platform::Clock& clock, Options options)
    : monitor_(monitor), dns_(dns), clock_(clock), options_(std::move(options)) {}

PhysicalNetwork::~PhysicalNetwork() { monitor_.stop(); }

void PhysicalNetwork::start() {
    monitor_.start([this](const std::vector<platform::InterfaceInfo>& available) { handlePathUpdate(available); },
                   [this](const std::error_code&) {
                       const std::lock_guard guard(mutex_);
                       monitorFailed_ = true;
                   });
}

void PhysicalNetwork::restartMonitorIfFailed() {
    {
        const std::lock_guard guard(mutex_);
        if (!monitorFailed_) return;
        monitorFailed_ = false;
        current_.reset();
        ready_ = false;
    }
    monitor_.stop();  // its thread has ended already
    try {
        start();
    } catch (const std::system_error&) {
        const std::lock_guard guard(mutex_);
        monitorFailed_ = true;  // tried again with the next caller
    }
}

void PhysicalNetwork::handlePathUpdate(const std::vector<platform::InterfaceInfo>& available) {
    // The system's order decides, not a preference among the physical types.
    std::optional<platform::InterfaceInfo> choice;
    for (const auto& info : available) {
        if (isPhysical(info.type)) {
            choice = info;
            break;
        }
    }
    decltype(waiting_) waiting;
    {
        const std::lock_guard guard(mutex_);
        current_ = std::move(choice);
        ready_ = true;
        waiting.swap(waiting_);
    }
    for (auto& waiter : waiting) {
        const auto alive = waiter.lock();
        if (!alive) continue;  // its context is gone, and the waiter with it
        asio::post(alive->executor, [waiter] {
            if (const auto stillWaiting = waiter.lock()) stillWaiting->timer.cancel();
        });
    }
}

asio::awaitable<platform::InterfaceInfo> PhysicalNetwork::readyInterface() {
    restartMonitorIfFailed();
    const auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(Waiter{executor, asio::steady_timer(executor, options_.firstReportLimit)});
    {
        const std::lock_guard guard(mutex_);
        if (current_) co_return *current_;
        if (ready_) throw ProxyError(kNoInterfaceAroundVPN);
        waiting_.emplace_back(waiter);
    }
    // Ends when the limit passes, or early when the first report cancels the timer.
    asio::error_code woken;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    const std::lock_guard guard(mutex_);
    if (current_) co_return *current_;
    if (!ready_) {
        std::erase_if(waiting_, [&](const auto& other) { return other.lock() == waiter; });
        // Cancelled by the waiting task itself, not by a report.
        if (woken == asio::error::operation_aborted) throw std::system_error(woken);
    }
    throw ProxyError(kNoInterfaceAroundVPN);
}

void PhysicalNetwork::markSuccess() {
    const Date now = clock_.now();
    const std::lock_guard guard(mutex_);
    lastSuccess_ = now;
}

bool PhysicalNetwork::succeededRecently(double seconds) const {
    const Date now = clock_.now();
    const std::lock_guard guard(mutex_);
    return lastSuccess_ && now - *lastSuccess_ < seconds;
}

asio::awaitable<std::optional<ProxyError>> PhysicalNetwork::probe() {
    using namespace asio::experimental::awaitable_operators;
    std::optional<platform::InterfaceInfo> interface;
    try {
        interface = co_await readyInterface();
    } catch (...) {
        co_return ProxyError(kNoInterface);
    }
    const auto executor = co_await asio::this_coro::executor;
    asio::error_code error;
    const auto address = asio::ip::make_address(options_.probeHost, error);
    if (error) co_return ProxyError(error.message());
    const asio::ip::tcp::endpoint endpoint(address, options_.probePort);
    asio::ip::tcp::socket socket(executor);
    socket.open(endpoint.protocol(), error);
    if (!error) error = platform::bindSocket(socket.native_handle(), interface->name, options_.socketMark);
    if (error) co_return ProxyError(error.message());

    asio::steady_timer timeout(executor, kProbeTimeout);
    asio::error_code timerError;
    const auto first = co_await (socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error)) ||
                                 timeout.async_wait(asio::redirect_error(asio::use_awaitable, timerError)));
    asio::error_code ignored;
    socket.close(ignored);
    if (first.index() == 1) co_return ProxyError("no response over " + interface->name + " within 4 s");
    if (error) co_return ProxyError(error.message());
    co_return std::nullopt;
}

std::vector<std::string> PhysicalNetwork::dnsServers(const platform::InterfaceInfo& interface) const {
    std::vector<std::string> servers;
    for (auto& server : dns_.interfaceServers(interface.name)) {
        // IPv4 only: IPv6 and scoped addresses drop out, and so do our own placeholders.
        if (ProxyDNS::isPlaceholder(server) || server.find_first_of("%:") != std::string::npos) continue;
        servers.push_back(std::move(server));
    }
    return servers.empty() ? options_.fallbackDNS : servers;
}

}  // namespace vorlane
