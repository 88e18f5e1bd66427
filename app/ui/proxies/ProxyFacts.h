#pragma once
// What online services see of a proxy's exit: a notice when some data could not be fetched yet,
// the trust score card, a grid of fact cards (address, security, location, what services see,
// time, language) in as many columns of at least 270 px as fit, and when the check ran. It only
// reads the model.
#include <optional>

#include <QWidget>

#include "engine/model/RoutingProfile.h"
#include "engine/protocol/ExitReport.h"
#include "engine/protocol/ProxyHealth.h"

namespace vorlane {

class AppModel;
class ColumnsLayout;

class ProxyFacts : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumColumn = 270;
    static constexpr int kSpacing = 12;

    ProxyFacts(const AppModel& model, const ProxyProfile& proxy, const std::optional<ProxyHealth>& health,
               const ExitReport& report, QWidget* parent = nullptr);

    ColumnsLayout* grid() const { return grid_; }

private:
    ColumnsLayout* grid_ = nullptr;
};

}  // namespace vorlane
