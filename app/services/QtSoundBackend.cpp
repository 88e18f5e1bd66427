#include <QSoundEffect>
#include <QUrl>

#include "app/services/SoundBackend.h"

namespace vorlane {
namespace {

class QtVoice final : public SoundVoice {
public:
    QtVoice(const QUrl& source, double volume) {
        effect_.setSource(source);
        effect_.setVolume(static_cast<float>(volume));
        // Starts once the file has loaded; a file that fails to load stays silent.
        effect_.play();
    }
    ~QtVoice() override { effect_.stop(); }
    bool playing() const override { return effect_.isPlaying() || effect_.status() == QSoundEffect::Loading; }
    double volume() const override { return effect_.volume(); }
    void setVolume(double volume) override { effect_.setVolume(static_cast<float>(volume)); }
    void stop() override { effect_.stop(); }

private:
    QSoundEffect effect_;
};

class QtSoundBackend final : public SoundBackend {
public:
    std::unique_ptr<SoundVoice> start(const std::string& file, double volume) override {
        const QString path = QString::fromStdString(file);
        const QUrl source = path.startsWith(QLatin1String(":/")) ? QUrl(QLatin1String("qrc") + path) : QUrl::fromLocalFile(path);
        return std::make_unique<QtVoice>(source, volume);
    }
};

}  // namespace

std::unique_ptr<SoundBackend> makeQtSoundBackend() { return std::make_unique<QtSoundBackend>(); }

}  // namespace vorlane
