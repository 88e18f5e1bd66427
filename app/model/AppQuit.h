#pragma once
// Quitting the app. Where the service outlives the app, quitting only ends the app. Where it
// stops with the app (the run command's supervisor, or the app's own), quitting stops the
// daemon, and the kernel's guard keeps pinned apps and proxied or blocked sites offline until
// the next start, as after a crash: the user is asked first, and may turn routing off instead
// (the guard is lifted, everything uses the regular connection) and then quit. Nothing is asked
// in the demo, while paused, when the daemon diverts nothing, or when nothing is pinned.
#include <functional>

#include <QObject>

#include "app/model/EngineControl.h"
#include "app/model/EngineSync.h"
#include "app/model/ProfileStore.h"
#include "app/services/Prompts.h"

namespace vorlane {

struct AppEnvironment;

class AppQuit final : public QObject {
    Q_OBJECT
public:
    // `quit` ends the app.
    AppQuit(const EngineSync& engine, const ProfileStore& profile, EngineControl& engineControl, Prompts& prompts,
            const AppEnvironment& environment, std::function<void()> quit, bool demo);

    // The user asked to quit (the tray's menu, the panel's button): quits, after asking where
    // the answer matters.
    void request();
    // Whether quitting now leaves something offline until the next start, and so asks.
    bool asks() const;

private:
    const EngineSync& engine_;
    const ProfileStore& profile_;
    EngineControl& engineControl_;
    Prompts& prompts_;
    const AppEnvironment& environment_;
    std::function<void()> quit_;
    bool demo_;
    bool asking_ = false;
};

}  // namespace vorlane
