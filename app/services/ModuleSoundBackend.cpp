// The sound backend the app makes at its start: it opens the sound module (and with it Qt
// Multimedia and the audio libraries) only when the first sound is asked for.
#include "app/services/AppModules.h"
#include "app/services/SoundBackend.h"

namespace vorlane {
namespace {

class ModuleSoundBackend final : public SoundBackend {
public:
    ModuleSoundBackend(std::vector<std::string> paths, std::function<void(const std::string&)> onFailure)
        : paths_(std::move(paths)), onFailure_(std::move(onFailure)) {}

    std::unique_ptr<SoundVoice> start(const std::string& file, double volume) override {
        if (!opened_) open();
        return loaded_ ? loaded_->start(file, volume) : nullptr;
    }

private:
    void open() {
        opened_ = true;
        std::string problem;
        using Make = SoundBackend* (*)();
        if (const auto make = reinterpret_cast<Make>(AppModules::entry(paths_, "vorlane_sound_backend", problem))) {
            loaded_.reset(make());
            return;
        }
        if (onFailure_) onFailure_("sounds off: " + problem);
    }

    std::vector<std::string> paths_;
    std::function<void(const std::string&)> onFailure_;
    bool opened_ = false;
    std::unique_ptr<SoundBackend> loaded_;
};

}  // namespace

std::unique_ptr<SoundBackend> makeQtSoundBackend(std::vector<std::string> modulePaths,
                                                 std::function<void(const std::string&)> onFailure) {
    return std::make_unique<ModuleSoundBackend>(std::move(modulePaths), std::move(onFailure));
}

}  // namespace vorlane
