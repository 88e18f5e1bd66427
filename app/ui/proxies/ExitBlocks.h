#pragma once
// A proxy's exit against this computer: the time card (the exit's zone, the computer's and each
// pinned app's), the language card (the exit country's likely language, the computer's and each
// app's), and who uses the proxy, each with its verdict. They read the computer's own zone and
// first preferred language when they are built.
#include <optional>
#include <string>

#include <QWidget>

#include "engine/model/RoutingProfile.h"
#include "engine/protocol/ExitReport.h"

namespace vorlane {

class AppModel;

// The computer's time zone now (the system's identifier) and its first preferred language ("en"
// when it names none).
std::string computerZone();
std::string computerLanguage();

QWidget* timeBlock(const AppModel& model, const ProxyProfile& proxy, const ExitReport& report);
QWidget* languageBlock(const AppModel& model, const ProxyProfile& proxy, const ExitReport& report);

class ProxyUsers : public QWidget {
    Q_OBJECT
public:
    ProxyUsers(const AppModel& model, const ProxyProfile& proxy, const std::optional<ExitReport>& report,
               QWidget* parent = nullptr);
};

}  // namespace vorlane
