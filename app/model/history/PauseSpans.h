#pragma once
// The pauses the user asked for, as the journal tells of them, and a gap of the service seen in
// their light. A pause stops the service on purpose, and the service, back after the resume,
// reports the time it was away as a gap like any other; the journal's own lines ("paused",
// "pause ended") already say what that time was, so the gap is no outage of its own.
#include <optional>
#include <vector>

#include "app/model/history/JournalEntry.h"
#include "engine/protocol/Incident.h"

namespace vorlane {

struct PauseSpan {
    Date from;
    std::optional<Date> to;  // absent while the pause lasts
};

// A gap that began this long before a pause's line began with the pause (its line is written
// once the service was asked to stop, and stopping takes a moment).
inline constexpr double kPauseStopSlack = 5.0;
// What the service's own start may take after a resume: a gap that ended within it ended with
// the pause.
inline constexpr double kResumeStartGrace = 20.0;

// The pauses of the journal's "paused" and "pause ended" lines, oldest first.
std::vector<PauseSpan> pausesIn(const std::vector<JournalEntry>& journal);

// A gap of the whole service (an unprotected incident without a route) that began with a pause:
// absent when it ended with the pause (its resume and the service's start after it); when it
// went on longer, the same gap from the resume on. Any other incident, as it is.
std::optional<Incident> outsidePauses(Incident incident, const std::vector<PauseSpan>& pauses);

}  // namespace vorlane
