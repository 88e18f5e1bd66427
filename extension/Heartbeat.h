#pragma once
// The daemon's heartbeat file: written at start, every second and at stop, so that the next
// start can tell how long the daemon was gone and why (a crash, a stop, an update, a reboot).
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/support/Date.h"
#include "engine/support/Json.h"

namespace vorlane {

class Heartbeat {
public:
    // What the run's kernel guard would hold once the daemon is gone, as it stood at a beat.
    struct GuardNote {
        // Everything the run pinned: its kernel programs pinned, every pinned app told apart,
        // other apps' lookups of the claimed sites held.
        bool holdsAll = false;
        // What the kernel programs could not write, counted since they were first pinned; a
        // later count above it says something went untold while the daemon was away.
        std::uint64_t unwritten = 0;
        friend bool operator==(const GuardNote&, const GuardNote&) = default;
    };

    // One beat, stored as {"at": seconds since 2001, "clean": Boolean, "build": text,
    // "guard": {"holdsAll": Boolean, "unwritten": count}}.
    struct Beat {
        Date at;
        bool clean = false;  // only the beat of an orderly stop
        std::optional<std::string> build;
        std::optional<GuardNote> guard;  // absent from a run without a guard
        friend bool operator==(const Beat&, const Beat&) = default;
    };

    // The gap since the last beat, as the start explains it.
    struct Gap {
        Date since;  // the beat, or the boot when that came later
        bool clean = false;
        bool updated = false;
        bool rebooted = false;
        std::optional<GuardNote> guard;  // the last beat's
        friend bool operator==(const Gap&, const Gap&) = default;
    };

    // What the explanation needs to know of the system; each may be absent.
    struct Facts {
        std::optional<std::string> build;  // of the running program
        std::function<std::optional<Date>()> bootTime;
        // When the running program was installed (its file's creation).
        std::function<std::optional<Date>()> installDate;
    };

    // A gap shorter than this is no gap.
    static constexpr double kLeastGap = 1.0;
    // A beat without a build counts as updated when the program was installed less than this
    // long before the beat, or after it.
    static constexpr double kInstallWindow = 300.0;

    Heartbeat(std::string path, Facts facts) : path_(std::move(path)), facts_(std::move(facts)) {}

    const std::optional<std::string>& build() const { return facts_.build; }
    // What each later beat says of the guard; set before the first beat.
    void noteGuard(std::function<std::optional<GuardNote>()> guard) { guard_ = std::move(guard); }

    // Replaces the file with a beat at `now`; errors are ignored.
    void write(bool clean, Date now) const;
    // The last beat, explained: absent without a readable beat or when it is less than a
    // second before `now`.
    std::optional<Gap> previousGap(Date now) const;

private:
    std::string path_;
    Facts facts_;
    std::function<std::optional<GuardNote>()> guard_;
};

template <>
struct JsonCodec<Heartbeat::GuardNote> {
    static Heartbeat::GuardNote decode(const Json& value) {
        json::requireObject(value, "a guard note");
        return {json::required<bool>(value, "holdsAll"), json::required<std::uint64_t>(value, "unwritten")};
    }
    static Json encode(const Heartbeat::GuardNote& value) {
        return Json{{"holdsAll", value.holdsAll}, {"unwritten", value.unwritten}};
    }
};

template <>
struct JsonCodec<Heartbeat::Beat> {
    static Heartbeat::Beat decode(const Json& value) {
        json::requireObject(value, "a heartbeat");
        return {json::required<Date>(value, "at"), json::required<bool>(value, "clean"),
                json::optional<std::string>(value, "build"), json::optional<Heartbeat::GuardNote>(value, "guard")};
    }
    static Json encode(const Heartbeat::Beat& value) {
        Json out{{"at", json::encode(value.at)}, {"clean", value.clean}};
        json::putOptional(out, "build", value.build);
        json::putOptional(out, "guard", value.guard);
        return out;
    }
};

}  // namespace vorlane
