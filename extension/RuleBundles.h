#pragma once
// Where the bundle paths of a user's app rules lead, as that user's files resolve them
// (platform/linux/divert/BundleFiles.h: on the user's own worker, with the user's permissions, a
// bounded wait): the rule index, the apply's check of the paths and the divert's claims take
// these answers, and no other thread of the daemon resolves a user's path.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/model/EngineState.h"
#include "platform/linux/divert/BundleFiles.h"

namespace vorlane::RuleBundles {

// How long an apply (and the start) waits for a look at a user's bundle paths.
inline constexpr std::chrono::milliseconds kApplyWait{2000};

// Each app rule's bundle path as written, and where it leads for its user.
using Resolved = std::unordered_map<std::string, std::string>;

// The bundle paths of `state`'s app rules, in their order, without repeats.
std::vector<std::string> pathsOf(const EngineState& state);

// Where they lead, looked at again now, waiting at most `wait`; a path whose look has not ended
// keeps its last answer, and one never answered its own text (until it is).
Resolved resolve(uid_t user, const EngineState& state, std::chrono::milliseconds wait);
// The same from answers at hand (`answers` in the order of `paths`); a path not yet found
// keeps where it led in `before` (else its own text).
Resolved resolved(const std::vector<std::string>& paths, const std::vector<platform::BundleFile>& answers,
                  const Resolved& before = {});

}  // namespace vorlane::RuleBundles
