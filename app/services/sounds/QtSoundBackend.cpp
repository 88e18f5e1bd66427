// The sound module: QSoundEffect and the Qt Multimedia libraries it brings, opened by the app at
// its first sound (makeQtSoundBackend).
#include <map>

#include <QCoreApplication>
#include <QElapsedTimer>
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
    // Qt's sample cache cannot end while it still decodes a file: at the process's exit its
    // loading thread and its end wait for each other for good. Each file is held here, decoded
    // once, and the backend ends only after the files still loading are done (or a few seconds).
    ~QtSoundBackend() override {
        QElapsedTimer waited;
        waited.start();
        while (loading() && waited.elapsed() < kLoadWaitMs && QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    std::unique_ptr<SoundVoice> start(const std::string& file, double volume) override {
        const QString path = QString::fromStdString(file);
        const QUrl source = path.startsWith(QLatin1String(":/")) ? QUrl(QLatin1String("qrc") + path) : QUrl::fromLocalFile(path);
        auto& held = held_[source];
        if (!held) {
            held = std::make_unique<QSoundEffect>();
            held->setSource(source);
        }
        return std::make_unique<QtVoice>(source, volume);
    }

private:
    static constexpr qint64 kLoadWaitMs = 3000;

    bool loading() const {
        for (const auto& [source, effect] : held_) {
            if (effect->status() == QSoundEffect::Loading) return true;
        }
        return false;
    }

    std::map<QUrl, std::unique_ptr<QSoundEffect>> held_;
};

}  // namespace

}  // namespace vorlane

// The module's one entry: a new backend, owned by the caller.
extern "C" __attribute__((visibility("default"))) vorlane::SoundBackend* vorlane_sound_backend() {
    return new vorlane::QtSoundBackend();
}
