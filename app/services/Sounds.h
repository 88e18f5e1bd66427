#pragma once
// The app's sound effects, played by SoundPlayer; tests and tools that want none use the silent
// one.
namespace vorlane {

enum class SoundEvent { welcome, lost, restored, attention, check, route };

class Sounds {
public:
    virtual ~Sounds() = default;
    // Plays the event's sound unless sounds are off (`force` overrides).
    virtual void play(SoundEvent event, bool force = false) = 0;
    // Fades the event's current sound out over `seconds`, then stops it.
    virtual void fadeOut(SoundEvent event, double seconds = 0.4) = 0;
};

class SilentSounds final : public Sounds {
public:
    void play(SoundEvent, bool) override {}
    void fadeOut(SoundEvent, double) override {}
};

}  // namespace vorlane
