#pragma once
// Reads the release notes out of the update feed: an RSS document whose items carry, besides
// the usual elements, our own version elements. One item becomes one note when it has a
// positive build number; the notes come out newest build first.
#include <optional>
#include <string_view>
#include <vector>

#include <QByteArrayView>

#include "app/model/feedback/ReleaseNote.h"
#include "app/model/updates/Appcast.h"

namespace vorlane {

namespace appcast {
// The feed's own elements, the updater's, matched by their qualified names as written.
inline constexpr std::string_view kVersionElement = vorlane::Appcast::kVersionElement;
inline constexpr std::string_view kShortVersionElement = vorlane::Appcast::kShortVersionElement;
}  // namespace appcast

// The notes of a feed sorted by build, largest first (equal builds keep the feed's order); empty
// when the feed has no usable item; absent when the XML is malformed or cut off.
std::optional<std::vector<ReleaseNote>> parseAppcastNotes(QByteArrayView feed);

}  // namespace vorlane
