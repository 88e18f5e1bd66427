// The sound player: the on/off setting and force, the repeat limit on a steady clock, a new sound
// cutting off the last, the eight fade steps, and files that are missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>

#include "app/services/SoundPlayer.h"
#include "app/testing/ManualScheduler.h"
#include "testkit/FileFacts.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

class FakeMonotonic final : public MonotonicClock {
public:
    double seconds() const override { return now; }
    double now = 1000;
};

struct Voice final : SoundVoice {
    std::string file;
    double level = 0;
    bool running = true;
    std::vector<double> levels;
    bool playing() const override { return running; }
    double volume() const override { return level; }
    void setVolume(double v) override {
        level = v;
        levels.push_back(v);
    }
    void stop() override { running = false; }
};

// What the player holds of a recorded voice.
struct VoiceHandle final : SoundVoice {
    explicit VoiceHandle(std::shared_ptr<Voice> v) : voice(std::move(v)) {}
    bool playing() const override { return voice->playing(); }
    double volume() const override { return voice->volume(); }
    void setVolume(double v) override { voice->setVolume(v); }
    void stop() override { voice->stop(); }
    std::shared_ptr<Voice> voice;
};

// Keeps every voice it started, so a test can look at one after the player let go of it.
class RecordingBackend final : public SoundBackend {
public:
    std::unique_ptr<SoundVoice> start(const std::string& file, double volume) override {
        if (refuse) return nullptr;
        auto voice = std::make_shared<Voice>();
        voice->file = std::filesystem::path(file).filename().string();
        voice->level = volume;
        kept_.push_back(voice);
        started.push_back(voice.get());
        return std::make_unique<VoiceHandle>(voice);
    }
    std::vector<Voice*> started;
    bool refuse = false;

private:
    std::vector<std::shared_ptr<Voice>> kept_;
};

struct Fixture {
    MemorySettings settings;
    RecordingBackend backend;
    FakeMonotonic steady;
    testkit::ManualClock wall;
    testing::ManualScheduler scheduler{wall};
    SoundPlayer player{settings, backend, steady, scheduler};

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const Voice* v : backend.started) names.push_back(v->file);
        return names;
    }
};

TEST(SoundPlayerTest, EveryEventHasABuiltInFile) {
    Fixture f;
    for (auto event : {SoundEvent::welcome, SoundEvent::lost, SoundEvent::restored, SoundEvent::attention,
                       SoundEvent::check, SoundEvent::route}) {
        EXPECT_TRUE(QFile::exists(QString::fromStdString(f.player.file(event)))) << f.player.file(event);
        EXPECT_EQ(soundEventFromRawValue(rawValue(event)), event);
    }
    EXPECT_EQ(rawValue(SoundEvent::route), "switch");
    EXPECT_EQ(soundEventFromRawValue("route"), std::nullopt);
    EXPECT_EQ(soundEventFromRawValue("Welcome"), std::nullopt);
}

TEST(SoundPlayerTest, SettingAndForce) {
    struct Row {
        const char* name;
        std::optional<Json> stored;
        bool force;
        bool plays;
    };
    const Row rows[] = {
        {"absent: on", std::nullopt, false, true},
        {"true", Json(true), false, true},
        {"false", Json(false), false, false},
        {"false but forced", Json(false), true, true},
        {"not a Boolean reads as on", Json("no"), false, true},
        {"a number reads as on", Json(0), false, true},
    };
    for (const auto& r : rows) {
        Fixture f;
        if (r.stored) f.settings.setValue(SoundPlayer::kSettingsKey, *r.stored);
        f.player.play(SoundEvent::lost, r.force);
        EXPECT_EQ(f.backend.started.size(), r.plays ? 1u : 0u) << r.name;
        // A call stopped by the setting is not counted for the repeat limit.
        f.settings.setValue(SoundPlayer::kSettingsKey, true);
        f.steady.now += 1;
        f.player.play(SoundEvent::lost);
        EXPECT_EQ(f.backend.started.size(), 1u) << r.name;
    }
    Fixture f;
    f.player.setOn(false);
    EXPECT_EQ(f.settings.value(SoundPlayer::kSettingsKey), Json(false));
    EXPECT_FALSE(f.player.isOn());
}

TEST(SoundPlayerTest, RepeatLimitCountsOnTheSteadyClockFromTheLastPlay) {
    Fixture f;
    f.player.play(SoundEvent::attention);
    f.steady.now += 19.9;
    f.player.play(SoundEvent::attention);  // skipped, and does not restart the 20 s
    f.steady.now += 0.1;
    f.player.play(SoundEvent::attention);  // 20 s after the first
    EXPECT_EQ(f.files(), (std::vector<std::string>{"attention.wav", "attention.wav"}));
    // Force does not lift the limit.
    f.player.play(SoundEvent::attention, true);
    EXPECT_EQ(f.backend.started.size(), 2u);
    // Setting the wall clock back an hour changes nothing: the steady clock decides.
    f.wall.advance(-3600);
    f.steady.now += 20;
    f.player.play(SoundEvent::attention);
    EXPECT_EQ(f.backend.started.size(), 3u);
    // Check and route have no limit; each cuts off the sound before it.
    f.player.play(SoundEvent::check);
    Voice* check = f.backend.started.back();
    f.player.play(SoundEvent::route);
    EXPECT_FALSE(check->running);
    f.player.play(SoundEvent::route);
    EXPECT_EQ(f.backend.started.size(), 6u);
    EXPECT_EQ(f.backend.started.back()->level, SoundPlayer::kVolume);
}

TEST(SoundPlayerTest, FadeStepsDownInEightTicks) {
    Fixture f;
    f.player.play(SoundEvent::check);
    Voice* voice = f.backend.started.back();
    f.player.fadeOut(SoundEvent::route);  // another event's sound: nothing
    f.scheduler.advance(1);
    EXPECT_TRUE(voice->levels.empty());

    f.player.fadeOut(SoundEvent::check, 0.4);
    f.scheduler.advance(0.05 * 3 + 0.001);
    ASSERT_EQ(voice->levels.size(), 3u);
    EXPECT_NEAR(voice->levels[0], 0.7, 1e-9);
    EXPECT_NEAR(voice->levels[2], 0.5, 1e-9);
    // A second fade starts from where the first got to, with its own eight ticks.
    f.player.fadeOut(SoundEvent::check, 0.8);
    f.scheduler.advance(0.8 + 0.001);
    ASSERT_EQ(voice->levels.size(), 3u + 8u);
    EXPECT_NEAR(voice->levels[3], 0.5 * 7 / 8, 1e-9);
    EXPECT_NEAR(voice->levels.back(), 0.0, 1e-9);
    EXPECT_FALSE(voice->running);
    EXPECT_EQ(f.scheduler.pending(), 0u);
    // The sound has ended: a fade now does nothing.
    f.player.fadeOut(SoundEvent::check);
    EXPECT_EQ(f.scheduler.pending(), 0u);
}

TEST(SoundPlayerTest, ANewSoundCancelsAFadeAndStopsTheFadingSound) {
    Fixture f;
    f.player.play(SoundEvent::check);
    Voice* fading = f.backend.started.back();
    f.player.fadeOut(SoundEvent::check);
    f.scheduler.advance(0.06);
    f.player.play(SoundEvent::lost);
    EXPECT_FALSE(fading->running);
    EXPECT_EQ(f.scheduler.pending(), 0u);
    EXPECT_EQ(f.backend.started.back()->level, SoundPlayer::kVolume);
}

TEST(SoundPlayerTest, AMissingOrUnreadableFileIsSilentButCounts) {
    testkit::TemporaryFolder folder;
    std::ofstream(folder.file("welcome.wav")) << "RIFF";
    MemorySettings settings;
    RecordingBackend backend;
    FakeMonotonic steady;
    testkit::ManualClock wall;
    testing::ManualScheduler scheduler{wall};
    SoundPlayer player(settings, backend, steady, scheduler, folder.path());

    player.play(SoundEvent::check);
    player.play(SoundEvent::lost);  // no file: silent
    EXPECT_TRUE(backend.started.empty());
    player.play(SoundEvent::welcome);
    ASSERT_EQ(backend.started.size(), 1u);
    // The missing file still counted for the repeat limit: once it appears, a play within 20 s
    // of the silent one is skipped.
    std::ofstream(folder.file("lost.wav")) << "RIFF";
    steady.now += 5;
    player.play(SoundEvent::lost);
    EXPECT_EQ(backend.started.size(), 1u);
    // A file the backend cannot read stops nothing that plays.
    backend.refuse = true;
    steady.now += 30;
    player.play(SoundEvent::welcome);
    EXPECT_EQ(backend.started.size(), 1u);
    EXPECT_TRUE(backend.started.front()->running);
}

bool mapped(const std::string& name) { return testkit::mappedInThisProcess(name); }

TEST(SoundPlayerTest, TheQtBackendPlaysWithoutAnAudioDevice) {
    // No audio device in the test run: starting, fading and stopping must not crash. Qt
    // Multimedia comes with the sound module, at the first sound and not before.
    auto backend = makeQtSoundBackend({VORLANE_SOUND_MODULE});
    EXPECT_FALSE(mapped("libQt6Multimedia"));
    EXPECT_FALSE(mapped(kSoundModuleFile));
    MemorySettings settings;
    testkit::ManualClock wall;
    testing::ManualScheduler scheduler{wall};
    SoundPlayer player(settings, *backend, MonotonicClock::system(), scheduler);
    player.play(SoundEvent::check, true);
    EXPECT_TRUE(mapped("libQt6Multimedia"));
    QCoreApplication::processEvents();
    player.fadeOut(SoundEvent::check);
    scheduler.advance(1);
    player.play(SoundEvent::welcome, true);
    auto voice = backend->start("/nonexistent/sound.wav", 0.5);
    ASSERT_NE(voice, nullptr);
    QCoreApplication::processEvents();
    voice->stop();
}

TEST(SoundPlayerTest, WithoutItsModuleTheQtBackendIsSilentAndSaysWhyOnce) {
    testkit::TemporaryFolder folder;
    std::ofstream(folder.file("not-a-module.so")) << "not a shared object";
    std::vector<std::string> heard;
    auto backend = makeQtSoundBackend({folder.file("absent.so"), folder.file("not-a-module.so")},
                                      [&heard](const std::string& line) { heard.push_back(line); });
    MemorySettings settings;
    testkit::ManualClock wall;
    testing::ManualScheduler scheduler{wall};
    SoundPlayer player(settings, *backend, MonotonicClock::system(), scheduler);
    player.play(SoundEvent::check, true);
    EXPECT_EQ(backend->start("/nonexistent/sound.wav", 0.5), nullptr);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard.front().find("not-a-module.so"), std::string::npos) << heard.front();
}

// Work held until the test runs it, as a worker that has not come to it yet.
class HeldWork final : public BackgroundWork {
public:
    void post(Job job) override { jobs.push_back(std::move(job)); }
    void runAll() {
        auto held = std::move(jobs);
        for (auto& job : held) {
            if (auto next = job()) next();
        }
    }
    std::vector<Job> jobs;
};

TEST(SoundPlayerTest, TheModuleOpensThroughTheWorkAndTheSoundsAskedMeanwhileStartThen) {
    struct Case {
        const char* name;
        bool moduleThere;
    };
    for (const Case& c : {Case{"module", true}, Case{"no module", false}}) {
        SCOPED_TRACE(c.name);
        testkit::TemporaryFolder folder;
        std::vector<std::string> heard;
        HeldWork work;
        auto backend = makeQtSoundBackend({c.moduleThere ? std::string(VORLANE_SOUND_MODULE) : folder.file("absent.so")},
                                          [&heard](const std::string& line) { heard.push_back(line); }, &work);
        auto kept = backend->start(":/vorlane/sounds/check.wav", 0.5);
        auto dropped = backend->start(":/vorlane/sounds/check.wav", 0.5);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(dropped, nullptr);
        // One open, not on the caller's thread: nothing is heard of it until the work runs.
        EXPECT_EQ(work.jobs.size(), 1u);
        EXPECT_TRUE(heard.empty());
        EXPECT_TRUE(kept->playing());
        kept->setVolume(0.25);
        dropped->stop();
        EXPECT_FALSE(dropped->playing());
        work.runAll();
        EXPECT_FALSE(dropped->playing());
        if (c.moduleThere) {
            EXPECT_TRUE(heard.empty());
            // Once open, sounds start at once, through no further work.
            EXPECT_NE(backend->start(":/vorlane/sounds/check.wav", 0.5), nullptr);
        } else {
            EXPECT_EQ(heard.size(), 1u);
            EXPECT_FALSE(kept->playing());
            EXPECT_EQ(backend->start(":/vorlane/sounds/check.wav", 0.5), nullptr);
        }
        EXPECT_TRUE(work.jobs.empty());
        kept->stop();
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace vorlane
