#pragma once
// The app's one player of its sound effects: each event has its file, an event repeats at most
// once in 20 s (check and route every time), a new sound cuts off the one before, and a sound can
// be faded out in eight steps. The "soundsOn" setting (on when absent or not a Boolean) switches
// every sound off unless a call forces it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/MonotonicClock.h"
#include "app/services/Scheduler.h"
#include "app/services/SettingsStore.h"
#include "app/services/SoundBackend.h"
#include "app/services/Sounds.h"

namespace vorlane {

// The name of the event and of its sound file ("switch" for route).
std::string_view rawValue(SoundEvent event);
std::optional<SoundEvent> soundEventFromRawValue(std::string_view text);

class SoundPlayer final : public Sounds {
public:
    static constexpr std::string_view kSettingsKey = "soundsOn";
    static constexpr double kVolume = 0.8;
    static constexpr double kRepeatLimit = 20;
    static constexpr int kFadeSteps = 8;

    // `folder`: where "<event>.wav" lies (":/vorlane/sounds" for the built-in ones).
    SoundPlayer(SettingsStore& settings, SoundBackend& backend, const MonotonicClock& clock, Scheduler& scheduler,
                std::string folder = std::string(kBuiltInFolder));
    ~SoundPlayer() override;

    static constexpr std::string_view kBuiltInFolder = ":/vorlane/sounds";

    bool isOn() const;
    void setOn(bool on);

    void play(SoundEvent event, bool force = false) override;
    void fadeOut(SoundEvent event, double seconds = 0.4) override;

    // The file of an event.
    std::string file(SoundEvent event) const;

private:
    void stopFading();

    SettingsStore& settings_;
    SoundBackend& backend_;
    const MonotonicClock& clock_;
    Scheduler& scheduler_;
    std::string folder_;
    std::map<SoundEvent, double> played_;
    std::optional<SoundEvent> currentEvent_;
    std::shared_ptr<SoundVoice> current_;
    std::optional<Scheduler::TimerID> fading_;
};

}  // namespace vorlane
