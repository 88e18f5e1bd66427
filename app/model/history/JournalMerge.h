#pragma once
// The journal of every item at once: one proxy outage stops every app, site and group pinned to
// that proxy, and the history writes a line for each of them (their own journals need it). Shown
// together, the lines of one outage (and those of its end) become one line that names the proxy
// and every item it affected.
#include <vector>

#include "app/model/history/JournalEntry.h"

namespace vorlane::JournalMerge {

struct Line {
    JournalEntry entry;
    bool merged = false;  // stands for the lines of several items, or names the item in its text
};

// `entries` newest first, as the history gives them; the lines keep that order, each merged line
// at the place of the newest of its lines. Lines of one outage share their date and proxy.
std::vector<Line> proxyOutages(const std::vector<JournalEntry>& entries, Date now);

}  // namespace vorlane::JournalMerge
