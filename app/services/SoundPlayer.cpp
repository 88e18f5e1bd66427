#include "app/services/SoundPlayer.h"

#include <algorithm>
#include <array>

#include <QFile>

namespace vorlane {
namespace {

constexpr std::array<std::pair<SoundEvent, std::string_view>, 6> kNames{{
    {SoundEvent::welcome, "welcome"},
    {SoundEvent::lost, "lost"},
    {SoundEvent::restored, "restored"},
    {SoundEvent::attention, "attention"},
    {SoundEvent::check, "check"},
    {SoundEvent::route, "switch"},
}};

double repeatLimit(SoundEvent event) {
    return event == SoundEvent::check || event == SoundEvent::route ? 0 : SoundPlayer::kRepeatLimit;
}

}  // namespace

std::string_view rawValue(SoundEvent event) {
    for (const auto& [e, name] : kNames) {
        if (e == event) return name;
    }
    return {};
}

std::optional<SoundEvent> soundEventFromRawValue(std::string_view text) {
    for (const auto& [e, name] : kNames) {
        if (name == text) return e;
    }
    return std::nullopt;
}

SoundPlayer::SoundPlayer(SettingsStore& settings, SoundBackend& backend, const MonotonicClock& clock,
                         Scheduler& scheduler, std::string folder)
    : settings_(settings), backend_(backend), clock_(clock), scheduler_(scheduler), folder_(std::move(folder)) {}

SoundPlayer::~SoundPlayer() { stopFading(); }

bool SoundPlayer::isOn() const {
    const auto stored = settings_.value(kSettingsKey);
    return !(stored && stored->is_boolean()) || stored->get<bool>();
}

void SoundPlayer::setOn(bool on) { settings_.setValue(kSettingsKey, on); }

std::string SoundPlayer::file(SoundEvent event) const { return folder_ + "/" + std::string(rawValue(event)) + ".wav"; }

void SoundPlayer::stopFading() {
    if (fading_) scheduler_.cancel(*fading_);
    fading_.reset();
}

void SoundPlayer::play(SoundEvent event, bool force) {
    if (!force && !isOn()) return;
    // Counted on the steady clock: setting the wall clock back must not mute an event for long.
    const double now = clock_.seconds();
    if (const auto last = played_.find(event); last != played_.end() && now - last->second < repeatLimit(event)) return;
    played_[event] = now;
    const std::string path = file(event);
    if (!QFile::exists(QString::fromStdString(path))) return;
    std::shared_ptr<SoundVoice> voice = backend_.start(path, kVolume);
    if (!voice) return;
    stopFading();
    if (current_) current_->stop();
    current_ = std::move(voice);
    currentEvent_ = event;
}

void SoundPlayer::fadeOut(SoundEvent event, double seconds) {
    if (!current_ || currentEvent_ != event || !current_->playing()) return;
    const double start = current_->volume();
    stopFading();
    auto ticks = std::make_shared<int>(0);
    std::shared_ptr<SoundVoice> voice = current_;
    fading_ = scheduler_.every(seconds / kFadeSteps, [this, voice, start, ticks] {
        ++*ticks;
        voice->setVolume(start * std::max(0.0, 1.0 - static_cast<double>(*ticks) / kFadeSteps));
        if (*ticks >= kFadeSteps) {
            stopFading();
            voice->stop();
        }
    });
}

}  // namespace vorlane
