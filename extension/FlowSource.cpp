#include "extension/FlowSource.h"

#include "engine/traffic/ProxyDNS.h"

namespace vorlane {

TunnelSettings TunnelSettings::standard() {
    TunnelSettings settings;
    settings.remoteAddress = "127.0.0.1";
    settings.included.push_back(NetworkRule{});
    settings.excluded.push_back(NetworkRule{"127.0.0.0", "0", 8, std::nullopt, 0, FlowProtocol::tcp,
                                            TrafficDirection::outbound});
    settings.excluded.push_back(NetworkRule{"::1", "0", 128, std::nullopt, 0, FlowProtocol::tcp,
                                            TrafficDirection::outbound});
    return settings;
}

TunnelSettings TunnelSettings::claimed() {
    TunnelSettings settings = standard();
    NetworkRule placeholders;
    placeholders.remoteHost = std::string(ProxyDNS::kPlaceholderNetwork);
    placeholders.remotePrefix = ProxyDNS::kPlaceholderPrefix;
    settings.included = {placeholders};
    settings.claimedOnly = true;
    return settings;
}

class IdleFlowSource final : public FlowSource {
public:
    explicit IdleFlowSource(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
    void start(const TunnelSettings&, std::weak_ptr<FlowHandler>, Ready ready) override {
        post_([ready = std::move(ready)] { ready(std::nullopt); });
    }
    void stop() override {}

private:
    std::function<void(std::function<void()>)> post_;
};

std::unique_ptr<FlowSource> makeIdleFlowSource(std::function<void(std::function<void()>)> post) {
    return std::make_unique<IdleFlowSource>(std::move(post));
}

}  // namespace vorlane
