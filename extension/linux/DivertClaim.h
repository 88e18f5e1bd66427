#pragma once
// One process at a time works on the divert of a network namespace: the daemon that diverts it,
// for its whole run, or the removal of what a daemon left (--remove-divert) while it removes.
// Each takes the namespace's claim (platform/linux/NamespaceClaim.h) before it touches anything
// of the divert (its tables, policy rules, kernel programs and their pins), and a process that
// finds the claim held touches nothing. The claim goes with its holder, whatever way it ends.
#include <string>
#include <string_view>
#include <variant>

#include "engine/support/InstallPaths.h"
#include "platform/linux/NamespaceClaim.h"

namespace vorlane {

// The claim of the calling thread's network namespace, kept in `folder`, or, when another
// process holds it or it cannot be had, why not: `refusal` says what this process leaves undone.
std::variant<platform::NamespaceClaim, std::string> claimDivert(std::string_view refusal,
                                                                std::string_view folder = InstallPaths::kClaimFolder);

}  // namespace vorlane
