#pragma once
// What plays a sound file: the player asks it for a voice per sound and steers the voice's volume.
// The Qt backend plays through the audio device; tests record what was asked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/BackgroundWork.h"

namespace vorlane {

// One sound started from a file.
class SoundVoice {
public:
    virtual ~SoundVoice() = default;
    virtual bool playing() const = 0;
    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;
    virtual void stop() = 0;
};

class SoundBackend {
public:
    virtual ~SoundBackend() = default;
    // Starts the file at `volume` (0 to 1); nullptr when the file cannot be read.
    virtual std::unique_ptr<SoundVoice> start(const std::string& file, double volume) = 0;
};

// Plays WAV files with QSoundEffect; files under ":/" come from the program's resources. Without
// an audio device the sounds fail quietly. QSoundEffect lives in the sound module (the first of
// `modulePaths` that opens), which is opened at the first sound through `work` (at once on the
// calling thread without it); the sounds asked for until it is open start then. Without the
// module every sound is silent and `onFailure` hears why, once.
std::unique_ptr<SoundBackend> makeQtSoundBackend(std::vector<std::string> modulePaths,
                                                 std::function<void(const std::string&)> onFailure = {},
                                                 BackgroundWork* work = nullptr);

// The sound module's file name.
inline constexpr const char* kSoundModuleFile = "vorlane-sounds.so";

}  // namespace vorlane
