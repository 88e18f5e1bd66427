#include "app/ui/detail/ProxyName.h"

#include "app/model/AppModel.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

std::string proxyNameText(const RoutingProfile& profile, const ProxyProfile& proxy) {
    const bool isDefault = profile.proxies.size() >= 2 && profile.proxies.front().id == proxy.id;
    return isDefault ? proxy.name + " \u2605" : proxy.name;
}

QWidget* proxyName(const AppModel& model, const ProxyProfile& proxy, const QFont& font) {
    auto* label = makeLabel(proxyNameText(model.profile(), proxy), font, Palette::primary());
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

}  // namespace vorlane
