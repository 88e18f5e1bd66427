#pragma once
// A proxy's name line, with a star on the default (first) proxy when there are two or more.
#include <QFont>
#include <QWidget>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

class AppModel;

// The text the line shows.
std::string proxyNameText(const RoutingProfile& profile, const ProxyProfile& proxy);

// One line, cut off at the end when narrower than its text.
QWidget* proxyName(const AppModel& model, const ProxyProfile& proxy, const QFont& font);

}  // namespace vorlane
