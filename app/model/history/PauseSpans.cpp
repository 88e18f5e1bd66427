#include "app/model/history/PauseSpans.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "app/model/history/JournalEvent.h"

namespace vorlane {

std::vector<PauseSpan> pausesIn(const std::vector<JournalEntry>& journal) {
    // Lines of incidents are dated at their start, so the journal is not in date order.
    std::vector<std::pair<Date, bool>> marks;  // date, whether a pause began
    for (const auto& entry : journal) {
        if (entry.route || !entry.event) continue;
        if (std::holds_alternative<JournalEvent::Paused>(entry.event->value)) marks.emplace_back(entry.date, true);
        if (std::holds_alternative<JournalEvent::Resumed>(entry.event->value)) marks.emplace_back(entry.date, false);
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const std::pair<Date, bool>& a, const std::pair<Date, bool>& b) { return a.first < b.first; });
    std::vector<PauseSpan> spans;
    for (const auto& [date, began] : marks) {
        const bool open = !spans.empty() && !spans.back().to;
        if (began && !open) spans.push_back({date, std::nullopt});
        if (!began && open) spans.back().to = date;
    }
    return spans;
}

std::optional<Incident> outsidePauses(Incident incident, const std::vector<PauseSpan>& pauses) {
    if (incident.kind != Incident::Kind::unprotected || incident.route) return incident;
    for (const auto& pause : pauses) {
        if (incident.start < pause.from - kPauseStopSlack || (pause.to && incident.start > *pause.to)) continue;
        if (!pause.to || incident.end <= *pause.to + kResumeStartGrace) return std::nullopt;
        incident.start = *pause.to;
        return incident;
    }
    return incident;
}

}  // namespace vorlane
