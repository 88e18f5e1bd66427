#pragma once
// The two choice lists of the detail panes: the four route modes and the user's proxies. Each
// reports a click through its action; the wrappers bind a list to one rule by its id.
#include <array>
#include <functional>
#include <optional>

#include "app/ui/kit/Card.h"
#include "engine/model/AppMode.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppModel;

// The order in which the route list shows the modes.
inline constexpr std::array<AppMode, 4> kRouteChoiceOrder{AppMode::proxy, AppMode::direct, AppMode::bypass,
                                                          AppMode::blocked};

class RouteChoiceList : public Card {
    Q_OBJECT
public:
    // `mode`: the current mode (absent: none is current). `pick` runs for every click, also on
    // the current row.
    RouteChoiceList(std::optional<AppMode> mode, std::function<void(AppMode)> pick, QWidget* parent = nullptr);
};

// The route list of one app rule, site rule or group: a click sets its mode through the model.
RouteChoiceList* routeChoices(AppModel& model, const Uuid& id, AppMode mode);

class ProxyChoiceList : public Card {
    Q_OBJECT
public:
    // `selected`: the proxy marked as chosen; `check`: the proxy "Check" checks (absent: no
    // button); `pick` runs with the clicked proxy's id.
    ProxyChoiceList(AppModel& model, std::optional<Uuid> selected, std::optional<Uuid> check,
                    std::function<void(const Uuid&)> pick, QWidget* parent = nullptr);
};

// The proxy list of one rule: a click gives it that proxy (and proxy mode) through the model.
ProxyChoiceList* proxyChoices(AppModel& model, const Uuid& id, const std::optional<Uuid>& proxyID);

}  // namespace vorlane
