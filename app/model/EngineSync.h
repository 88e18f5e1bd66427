#pragma once
// Keeping the engine in step with the profile: start-up, the debounced push of the whole state
// (a later push replaces a pending one), the status poll with what each status brings (a push
// at once when the engine's state digest differs, the engine's build check, the history, the
// protection sounds, the diagnostics file), and the pinned apps held while the engine is
// replaced. One poll at a time: a daemon that hangs does not pile up requests.
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "app/model/PinnedAppHold.h"
#include "app/model/Published.h"
#include "app/services/EngineClient.h"
#include "app/services/Scheduler.h"
#include "engine/model/EngineState.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/support/Date.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class Notices;
class ProfileStore;
class ProxyList;
class RunningApps;
struct AppEnvironment;
struct AppServices;

class EngineSync final : public QObject {
    Q_OBJECT
public:
    static constexpr double kPollInterval = 3.0;
    static constexpr double kPushDelay = 0.35;
    static constexpr double kMismatchBeforeReactivation = 15.0;
    static constexpr double kMismatchBeforeStale = 45.0;

    // What the engine's start and each poll bring to the parts made after this one.
    class Links {
    public:
        virtual ~Links() = default;
        // Registers the program to start at login; whether it now does.
        virtual void registerLoginItem() = 0;
        virtual bool launchAtLogin() const = 0;
        // The poll's minute in the history: with the engine's status, or without an engine.
        virtual void recordPoll() = 0;
        virtual void recordWithoutEngine() = 0;
        // After each poll, answered or not: the protection's verdict and the diagnostics file.
        virtual void watchProtection() = 0;
        virtual void writeDiagnostics() = 0;
    };

    EngineSync(ProfileStore& store, ProxyList& proxies, RunningApps& apps, EngineClient& client,
               const AppServices& services, const AppEnvironment& environment, Notices& notices, bool isDemo,
               Links& links);
    ~EngineSync() override;

    // The engine's last status, whether it runs, and whether it is older than this app.
    Published<EngineSync, std::optional<EngineStatus>> status{this, &EngineSync::statusChanged};
    Published<EngineSync, EngineAvailability> availability{this, &EngineSync::availabilityChanged};
    Published<EngineSync, bool> staleEngine{this, &EngineSync::staleEngineChanged};
    // The user paused protection (the engine says so).
    bool paused() const { return availability().kind() == EngineAvailability::Kind::paused; }

    // Hears the engine client, activates the engine and registers the login item once.
    void start();
    // The status poll every three seconds, the first one on the next turn.
    void startPolling();
    void engineAvailabilityReported(const EngineAvailability& value);
    void refreshStatus();
    void applyStatus(const EngineStatus& received);
    bool pollInFlight() const { return pollInFlight_; }

    // The profile (mended where the engine would refuse a rule of it: ProfileStore::repair) and
    // the passwords of its proxies, as the engine receives them.
    EngineState engineSnapshot() const;
    // Sends the state of this moment after 0.35 s, or on the next turn when `immediately`; while
    // the passwords read at start are not in, on the next turn after they are.
    void schedulePush(bool immediately);
    // Sends the state of this moment now, unless the engine's last status has it already and no
    // push is pending, and runs `then` once the engine has answered. A request that names a
    // proxy just added goes after it, so that the engine knows the proxy when it comes.
    void pushThen(std::function<void()> then);
    // Pushes the state, then asks the engine to check the proxy with an exit lookup; the status
    // it answers with becomes the last one. `done` gets the failure's text, if any.
    void checkProxy(const Uuid& proxyID, std::function<void(const std::optional<std::string>&)> done);

    // The engine's build against the app's: asks once more after 15 s of mismatch, and says
    // the engine is stale after 45 s.
    void checkEngineBuild(const EngineStatus& received);
    const std::optional<Date>& engineMismatchSince() const { return mismatchSince_; }
    bool proxiesSeen() const { return proxiesSeen_; }

    PinnedAppHold& heldApps() { return held_; }
    const PinnedAppHold& heldApps() const { return held_; }

signals:
    void statusChanged();
    void availabilityChanged();
    void staleEngineChanged();

private:
    void finishPoll();
    void firstStatusCheck();

    ProfileStore& store_;
    ProxyList& proxies_;
    RunningApps& apps_;
    EngineClient& client_;
    const AppServices& services_;
    const AppEnvironment& environment_;
    Notices& notices_;
    const bool isDemo_;
    Links& links_;
    PinnedAppHold held_;
    std::optional<Scheduler::TimerID> pushTask_;
    std::optional<Scheduler::TimerID> pollTimer_;
    bool pollInFlight_ = false;
    bool proxiesSeen_ = false;
    std::optional<Date> mismatchSince_;
    bool askedAgain_ = false;
    bool pushAfterPasswords_ = false;  // a push waits for the passwords read at start
};

}  // namespace vorlane
