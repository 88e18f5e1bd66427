#include "platform/ProcessGroup.h"

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

namespace vorlane::platform {

void leadOwnProcessGroup(std::int32_t starter) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(starter)) ::raise(SIGKILL);
}

void killProcessGroup(std::int32_t group) {
    if (group <= 0) return;
    ::kill(-static_cast<pid_t>(group), SIGKILL);
}

}  // namespace vorlane::platform
