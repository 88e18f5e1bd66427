#include "app/model/updates/Updates.h"

namespace vorlane {

Updates::Updates(QObject* parent) : QObject(parent) {}

Updates::~Updates() { shutdown(); }

void Updates::start(UpdatesLaunch launch) {
    if (controller_) return;
    // Even without an updater the manual check brings the app to the front.
    clock_ = &launch.clock;
    scheduler_ = &launch.scheduler;
    if (launch.driver) driver_ = std::move(launch.driver);
    auto key = UpdateGate::updaterKey(launch.build, launch.environment);
    if (!key || !driver_ || !launch.makeInstaller) return;
    auto installer = launch.makeInstaller();
    if (!installer) return;
    installer_ = std::move(installer);
    UpdaterSetup setup{*key, launch.build.build, launch.build.version,
                       UpdateGate::feedURL(launch.build, launch.environment),
                       UpdateGate::authorityFile(launch.build, launch.environment)};
    controller_ = std::make_unique<UpdateController>(
        std::move(setup),
        UpdaterServices{launch.http, launch.settings, launch.clock, launch.scheduler, *installer_, *driver_, *this});
    controller_->startUpdater();
    lastChecked_ = controller_->lastUpdateCheckDate();
    emit changed();
    // A test build checks 2 s after the start: with its interface for "check", else quietly.
    if (UpdateGate::isTestBuild(launch.build, launch.environment)) {
        const std::string value = launch.environment.at(std::string(UpdateGate::kTestVariable));
        testCheck_ = scheduler_->after(kTestCheckDelay, [this, value] {
            testCheck_.reset();
            if (value == kTestInteractive) {
                checkNow();
            } else if (controller_) {
                controller_->checkForUpdatesInBackground();
            }
        });
    }
}

void Updates::shutdown() {
    if (testCheck_ && scheduler_) scheduler_->cancel(*testCheck_);
    testCheck_.reset();
    controller_.reset();
    installer_.reset();
    driver_.reset();
}

void Updates::checkNow() {
    if (controller_) {
        controller_->checkForUpdates();
    } else if (driver_) {
        driver_->activateApp();
    }
}

bool Updates::automaticChecks() const { return controller_ && controller_->automaticallyChecksForUpdates(); }

void Updates::setAutomaticChecks(bool on) {
    if (controller_) controller_->setAutomaticallyChecksForUpdates(on);
    emit changed();
}

void Updates::setAvailable(std::optional<std::string> text, std::optional<std::string> shortText) {
    if (available_ == text && availableShort_ == shortText) return;
    available_ = std::move(text);
    availableShort_ = std::move(shortText);
    emit changed();
}

void Updates::refreshLastChecked() {
    std::optional<Date> date = controller_ ? controller_->lastUpdateCheckDate() : std::nullopt;
    if (!date && clock_) date = clock_->now();
    lastChecked_ = date;
    emit changed();
}

void Updates::updateLeftToApp(const UpdateOffer& offer) {
    setAvailable(offer.displayVersion + " (" + offer.buildText + ")", offer.displayVersion);
}

}  // namespace vorlane
