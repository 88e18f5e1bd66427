#include "engine/traffic/UpstreamConnector.h"

#include <exception>
#include <string>
#include <vector>

#include <asio/this_coro.hpp>

#include "engine/model/ProxyError.h"
#include "engine/support/Blocking.h"
#include "engine/support/ExceptionText.h"
#include "engine/support/IPLiteral.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ProxyDNS.h"
#include "engine/traffic/ScopedRoute.h"

namespace vorlane {
namespace {

void refuseInvalid(const std::string& host, std::uint16_t port) {
    if (ProxyDNS::isPlaceholder(host) || port == 0) throw ProxyError("invalid destination address");
}

// Tries the addresses in order (at most kMaximumAttempts) and returns the first connection
// that starts; none gives null, with the last failure left in `lastError`.
asio::awaitable<std::shared_ptr<SOCKSConnection>> firstThatStarts(const std::vector<std::string>& addresses,
                                                                  std::uint16_t port,
                                                                  const ConnectionParameters& parameters,
                                                                  const ConnectionLimits& limits,
                                                                  std::exception_ptr& lastError) {
    for (std::size_t i = 0; i < std::min(UpstreamConnector::kMaximumAttempts, addresses.size()); ++i) {
        auto connection = std::make_shared<SOCKSConnection>(co_await asio::this_coro::executor, addresses[i], port,
                                                            parameters, limits);
        try {
            co_await connection->start();
            co_return connection;
        } catch (...) {
            lastError = std::current_exception();
        }
        connection->cancel();
    }
    co_return nullptr;
}

}  // namespace

UpstreamConnector::UpstreamConnector(DirectResolver& resolver, PhysicalNetwork& physical, ScopedRoute& route,
                                     Options options)
    : resolver_(resolver), physical_(physical), route_(route), options_(options) {}

UpstreamConnect UpstreamConnector::function() {
    return [this](UpstreamTarget target) { return connect(std::move(target)); };
}

asio::awaitable<std::shared_ptr<StreamConnection>> UpstreamConnector::connect(UpstreamTarget target) {
    if (auto* proxy = std::get_if<UpstreamTarget::Proxy>(&target.value)) co_return co_await viaProxy(std::move(*proxy));
    if (auto* direct = std::get_if<UpstreamTarget::Direct>(&target.value)) co_return co_await this->direct(std::move(*direct));
    co_return co_await aroundVPN(std::get<UpstreamTarget::Bypass>(std::move(target.value)));
}

asio::awaitable<std::shared_ptr<StreamConnection>> UpstreamConnector::viaProxy(UpstreamTarget::Proxy target) {
    // The destination goes to the proxy as given: names are the proxy's to resolve.
    ConnectionParameters parameters;
    parameters.mark = options_.socketMark;
    parameters.names = options_.names;
    auto connection = std::make_shared<SOCKSConnection>(co_await asio::this_coro::executor, target.settings,
                                                        parameters, options_.limits);
    std::exception_ptr failure;
    try {
        co_await connection->start();
        if (target.settings.kind == ProxyKind::http) {
            co_await connection->openHTTP(target.settings, target.host, target.port);
        } else {
            co_await connection->openSOCKS5(target.settings, target.host, target.port);
        }
        co_return connection;
    } catch (...) {
        failure = std::current_exception();
    }
    connection->cancel();
    std::rethrow_exception(failure);
}

asio::awaitable<std::vector<std::string>> UpstreamConnector::addresses(UpstreamTarget target) {
    if (auto* direct = std::get_if<UpstreamTarget::Direct>(&target.value)) {
        if (Upstream::isIPLiteral(direct->host)) co_return std::vector<std::string>{direct->host};
        try {
            co_return co_await resolver_.resolve(direct->host, std::nullopt);
        } catch (...) {
            // Then as the connection would: by the system's lookup.
        }
        HostLookup& names = options_.names ? *options_.names : HostLookup::system();
        std::vector<std::string> found;
        for (const auto& address : co_await names.addresses(direct->host)) found.push_back(address.to_string());
        co_return found;
    }
    if (auto* around = std::get_if<UpstreamTarget::Bypass>(&target.value)) {
        if (Upstream::isIPLiteral(around->host)) co_return std::vector<std::string>{around->host};
        const platform::InterfaceInfo interface = co_await physicalInterface();
        co_return co_await resolver_.resolve(around->host, interface);
    }
    co_return std::vector<std::string>{};
}

asio::awaitable<std::shared_ptr<StreamConnection>> UpstreamConnector::direct(UpstreamTarget::Direct target) {
    refuseInvalid(target.host, target.port);
    std::vector<std::string> addresses{target.host};
    if (!Upstream::isIPLiteral(target.host)) {
        try {
            addresses = co_await resolver_.resolve(target.host, std::nullopt);
        } catch (...) {
            // The connection then resolves the name itself.
        }
    }
    std::exception_ptr lastError = std::make_exception_ptr(ProxyError("could not connect to " + target.host));
    ConnectionParameters parameters;
    parameters.mark = options_.socketMark;
    parameters.names = options_.names;
    auto connection = co_await firstThatStarts(addresses, target.port, parameters, options_.limits, lastError);
    if (!connection) std::rethrow_exception(lastError);
    co_return connection;
}

asio::awaitable<platform::InterfaceInfo> UpstreamConnector::physicalInterface() {
    const platform::InterfaceInfo interface = co_await physical_.readyInterface();
    // Attempts run whether or not the route could be added: the outcome is not consulted.
    if (options_.blocking) {
        auto ensure = [this, name = interface.name] { route_.ensure(name); };
        co_await onBlockingPool(options_.blocking, std::move(ensure));
    } else {
        route_.ensure(interface.name);
    }
    co_return interface;
}

asio::awaitable<std::shared_ptr<StreamConnection>> UpstreamConnector::aroundVPN(UpstreamTarget::Bypass target) {
    refuseInvalid(target.host, target.port);
    const platform::InterfaceInfo interface = co_await physicalInterface();
    std::vector<std::string> addresses{target.host};
    if (!Upstream::isIPLiteral(target.host)) addresses = co_await resolver_.resolve(target.host, interface);

    std::exception_ptr lastError =
        std::make_exception_ptr(ProxyError("could not connect to " + target.host + " around VPN"));
    ConnectionParameters parameters;
    parameters.interfaceName = interface.name;
    parameters.mark = options_.socketMark;
    parameters.names = options_.names;
    auto connection = co_await firstThatStarts(addresses, target.port, parameters, options_.limits, lastError);
    if (connection) {
        physical_.markSuccess();
        co_return connection;
    }
    throw ProxyError("nothing answered over " + interface.name +
                     " without the VPN (a VPN kill switch or the network itself blocks it): " + describe(lastError));
}

}  // namespace vorlane
