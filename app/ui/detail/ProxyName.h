#pragma once
// A proxy's name line for the choice lists: the amber star before the default (first) proxy's
// name when there are two or more, as the proxies page draws it.
#include <QFont>
#include <QWidget>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

class AppModel;

// One line, cut off at the end when narrower than its text.
QWidget* proxyName(const AppModel& model, const ProxyProfile& proxy, const QFont& font);

}  // namespace vorlane
