#pragma once
// The updater itself: it reads the feed (in the background once a day while automatic checks
// are on, or when asked), offers a newer release through the user driver or leaves it to the
// app to announce, and installs an accepted one only after its package has the announced length
// and its signature verifies with the build's key. The automatic-check setting and the date of
// the last check are kept in the settings store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/model/updates/Appcast.h"
#include "app/model/updates/UpdateUserDriver.h"
#include "app/services/DesktopServices.h"
#include "app/services/Scheduler.h"
#include "app/services/SettingsStore.h"
#include "app/services/UpdateInstaller.h"
#include "app/services/UpdateSignature.h"
#include "platform/Clock.h"

namespace vorlane {

// What the updater tells its owner about a cycle and the person's attention.
class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;
    // A check ended, with or without an error.
    virtual void updateCycleFinished() = 0;
    // A background check found `offer` and the user driver does not show it: the app announces it.
    virtual void updateLeftToApp(const UpdateOffer& offer) = 0;
    // The person is looking at the update (the offer is shown).
    virtual void updateAttended() = 0;
    // The offer was declined or its install ended.
    virtual void updateInteractionFinished() = 0;
};

struct UpdaterSetup {
    UpdateKey key;
    std::int64_t currentBuild = 0;
    std::string version;  // the only thing the feed's server learns, in the user agent
    std::string feedURL;
    std::optional<std::string> authorityFile;
};

struct UpdaterServices {
    AppHttpClient& http;
    SettingsStore& settings;
    const platform::Clock& clock;
    Scheduler& scheduler;
    UpdateInstaller& installer;
    UpdateUserDriver& driver;
    UpdateEvents& events;
};

class UpdateController {
public:
    static constexpr std::string_view kAutomaticKey = "automaticUpdateChecks";
    static constexpr std::string_view kLastCheckKey = "lastUpdateCheck";
    static constexpr double kInterval = 24 * 60 * 60;
    // The first check of a run that is due comes this long after the start.
    static constexpr double kFirstDelay = 60;
    static constexpr double kFeedDeadline = 30;
    static constexpr double kPackageDeadline = 600;
    static constexpr std::size_t kFeedLimit = 2 * 1024 * 1024;

    UpdateController(UpdaterSetup setup, UpdaterServices services);
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // Arms the daily schedule (when automatic checks are on).
    void startUpdater();
    // A check the person started: its answers are shown, whatever they are.
    void checkForUpdates();
    // A check without interface of its own.
    void checkForUpdatesInBackground();

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    std::optional<Date> lastUpdateCheckDate() const;
    bool checking() const { return checking_; }
    bool installing() const { return installing_; }

    // The request the feed is read with (tests look at what is sent).
    HttpRequest feedRequest() const;

private:
    void check(bool userInitiated);
    void checked(bool userInitiated, const Outcome<HttpResponse>& outcome);
    void offer(const UpdateOffer& found);
    void install(const UpdateOffer& found);
    void downloaded(const UpdateOffer& found, const Outcome<HttpResponse>& outcome);
    void installEnded(const UpdateOffer& found, const std::optional<std::string>& error);
    void schedule();

    UpdaterSetup setup_;
    UpdaterServices services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<Scheduler::TimerID> timer_;
    bool checking_ = false;
    bool installing_ = false;
};

}  // namespace vorlane
