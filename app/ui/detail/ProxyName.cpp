#include "app/ui/detail/ProxyName.h"

#include "app/model/AppModel.h"
#include "app/model/proxies/ProxyLines.h"
#include "app/ui/proxies/ProxyMarks.h"

namespace vorlane {

QWidget* proxyName(const AppModel& model, const ProxyProfile& proxy, const QFont& font) {
    auto* line = new ProxyNameLine(proxy.name, ProxyLines::showsStar(model.profile(), proxy.id), font);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return line;
}

}  // namespace vorlane
