#pragma once
// Reading "activity.json" in the one form that HistoryFile::encode writes (compact, keys in its
// order, integers without fraction or exponent, no escapes in the minutes), front to back through
// a small window and straight into the buckets: no copy of the file and no index of it in memory.
#include <istream>
#include <optional>

#include "app/model/history/HistoryFile.h"

namespace vorlane::HistoryFile {

// The stored history, or nothing at the first byte of the minutes that departs from that form
// and when what follows the minutes does not decode. The file is then read with decode, which
// takes every form of the format and tells what is wrong; whatever this reader accepts, decode
// reads to the same values.
std::optional<Stored> readCompact(std::istream& in);

}  // namespace vorlane::HistoryFile
