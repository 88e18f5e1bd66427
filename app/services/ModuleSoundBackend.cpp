// The sound backend the app makes at its start: it opens the sound module (and with it Qt
// Multimedia and the audio libraries) only when the first sound is asked for, on a worker; the
// sounds asked for meanwhile start once it is open.
#include <vector>

#include "app/services/AppModules.h"
#include "app/services/SoundBackend.h"

namespace vorlane {
namespace {

// A sound asked for before the module was open: it stands for the voice it becomes.
struct Waiting {
    std::string file;
    double volume = 0;
    bool stopped = false;
    bool started = false;  // the module has opened and the sound was started (or refused)
    std::unique_ptr<SoundVoice> voice;
};

class WaitingVoice final : public SoundVoice {
public:
    explicit WaitingVoice(std::shared_ptr<Waiting> waiting) : waiting_(std::move(waiting)) {}
    ~WaitingVoice() override { stop(); }
    bool playing() const override {
        if (waiting_->voice) return waiting_->voice->playing();
        return !waiting_->stopped && !waiting_->started;
    }
    // The volume last asked for (the player steers by it; a device may report its own).
    double volume() const override { return waiting_->volume; }
    void setVolume(double volume) override {
        waiting_->volume = volume;
        if (waiting_->voice) waiting_->voice->setVolume(volume);
    }
    void stop() override {
        waiting_->stopped = true;
        if (waiting_->voice) waiting_->voice->stop();
    }

private:
    std::shared_ptr<Waiting> waiting_;
};

using Make = SoundBackend* (*)();

class ModuleSoundBackend final : public SoundBackend {
public:
    ModuleSoundBackend(std::vector<std::string> paths, std::function<void(const std::string&)> onFailure,
                       BackgroundWork* work)
        : state_(std::make_shared<State>()), work_(work) {
        state_->paths = std::move(paths);
        state_->onFailure = std::move(onFailure);
    }

    std::unique_ptr<SoundVoice> start(const std::string& file, double volume) override {
        if (state_->loaded) return state_->loaded->start(file, volume);
        if (state_->failed) return nullptr;
        auto waiting = std::make_shared<Waiting>();
        waiting->file = file;
        waiting->volume = volume;
        state_->waiting.push_back(waiting);
        if (!state_->opening) open();
        return std::make_unique<WaitingVoice>(std::move(waiting));
    }

private:
    struct State {
        std::vector<std::string> paths;
        std::function<void(const std::string&)> onFailure;
        bool opening = false;
        bool failed = false;
        std::unique_ptr<SoundBackend> loaded;
        std::vector<std::weak_ptr<Waiting>> waiting;

        // On the owner's thread, with the module's entry (or what went wrong).
        void opened(Make make, const std::string& problem) {
            if (make) {
                loaded.reset(make());
            } else {
                failed = true;
                if (onFailure) onFailure("sounds off: " + problem);
            }
            for (const auto& held : waiting) {
                const auto sound = held.lock();
                if (!sound) continue;
                sound->started = true;
                if (!loaded || sound->stopped) continue;
                sound->voice = loaded->start(sound->file, sound->volume);
            }
            waiting.clear();
        }
    };

    void open() {
        state_->opening = true;
        std::weak_ptr<State> state = state_;
        auto job = [paths = state_->paths, state]() -> std::function<void()> {
            std::string problem;
            const auto make = reinterpret_cast<Make>(AppModules::entry(paths, "vorlane_sound_backend", problem));
            return [state, make, problem] {
                if (const auto alive = state.lock()) alive->opened(make, problem);
            };
        };
        if (work_) {
            work_->post(std::move(job));
        } else {
            ImmediateWork().post(std::move(job));
        }
    }

    std::shared_ptr<State> state_;
    BackgroundWork* work_;
};

}  // namespace

std::unique_ptr<SoundBackend> makeQtSoundBackend(std::vector<std::string> modulePaths,
                                                 std::function<void(const std::string&)> onFailure,
                                                 BackgroundWork* work) {
    return std::make_unique<ModuleSoundBackend>(std::move(modulePaths), std::move(onFailure), work);
}

}  // namespace vorlane
