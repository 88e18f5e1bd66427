#include "app/ui/setup/ProxyStage.h"

#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/buying/ProxyBuyContent.h"
#include "app/ui/setup/SetupParts.h"

namespace vorlane {

ProxyScreen::ProxyScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("proxyScreen");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new SetupTitle(model_, localized("Connect a proxy")));
    // The services of the setup's one-country picks.
    content_ = new ProxyBuyContent(model_, std::nullopt);
    column->addWidget(content_);
    nav_ = new SetupNav(model_, localized("Next"));
    column->addWidget(nav_);
}

void ProxyScreen::watch() { content_->watch(); }

}  // namespace vorlane
