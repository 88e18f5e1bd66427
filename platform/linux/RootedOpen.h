#pragma once
// Opening a name as a process with another root would (its links followed within that root,
// ".." never above it, the kernel's own links of /proc refused), as a path only: openat2 with
// RESOLVE_IN_ROOT and RESOLVE_NO_MAGICLINKS, and the same walk done here, one name at a time,
// where openat2 cannot be called (the installed unit's sandbox refuses it, as a call whose
// flags its filter cannot read).
#include <string>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// `name` opened with O_PATH below the folder `root` (a descriptor) as that root; none where it
// cannot be. With `byHand`, the walk here, whether or not openat2 could be called.
UniqueFd openInRoot(int root, const std::string& name, bool byHand = false);

}  // namespace vorlane::platform
