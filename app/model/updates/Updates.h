#pragma once
// The app's one view of its updater: whether this build updates itself at all, the waiting
// update that the app announces (long "1.5 (61)" and short "1.5" forms), the date of the last
// check, the manual check and the automatic-check switch. Views observe `changed`.
//
// `start` decides once per process: the identifier and key must allow it (UpdateGate); then the
// updater runs until the end of the process. Without it the manual check only brings the app to
// the front, the switch reads off, and no banner ever shows.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "app/model/updates/UpdateController.h"
#include "app/model/updates/UpdateGate.h"
#include "app/services/BuildInfo.h"

namespace vorlane {

struct UpdatesLaunch {
    BuildInfo build;
    UpdateGate::Environment environment;
    AppHttpClient& http;
    SettingsStore& settings;
    const platform::Clock& clock;
    Scheduler& scheduler;
    // Made only when the build may update itself.
    std::function<std::unique_ptr<UpdateInstaller>()> makeInstaller;
    std::unique_ptr<UpdateUserDriver> driver;
};

class Updates final : public QObject, private UpdateEvents {
    Q_OBJECT
public:
    static constexpr double kTestCheckDelay = 2.0;
    static constexpr std::string_view kTestInteractive = "check";

    explicit Updates(QObject* parent = nullptr);
    ~Updates() override;

    // Ends the updater; the app does so before the services it was started with go.
    void start(UpdatesLaunch launch);
    void shutdown();

    bool isConfigured() const { return controller_ != nullptr; }
    void checkNow();
    bool automaticChecks() const;
    void setAutomaticChecks(bool on);

    const std::optional<std::string>& available() const { return available_; }
    const std::optional<std::string>& availableShort() const { return availableShort_; }
    const std::optional<Date>& lastChecked() const { return lastChecked_; }
    void setAvailable(std::optional<std::string> text, std::optional<std::string> shortText);
    void refreshLastChecked();

    UpdateController* controller() const { return controller_.get(); }
    UpdateUserDriver* driver() const { return driver_.get(); }

signals:
    void changed();

private:
    void updateCycleFinished() override { refreshLastChecked(); }
    void updateLeftToApp(const UpdateOffer& offer) override;
    void updateAttended() override { setAvailable(std::nullopt, std::nullopt); }
    void updateInteractionFinished() override { setAvailable(std::nullopt, std::nullopt); }

    std::optional<std::string> available_;
    std::optional<std::string> availableShort_;
    std::optional<Date> lastChecked_;
    const platform::Clock* clock_ = nullptr;
    Scheduler* scheduler_ = nullptr;
    std::optional<Scheduler::TimerID> testCheck_;
    std::unique_ptr<UpdateUserDriver> driver_;
    std::unique_ptr<UpdateInstaller> installer_;
    std::unique_ptr<UpdateController> controller_;
};

}  // namespace vorlane
