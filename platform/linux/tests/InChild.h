#pragma once
// Runs a check in a child process of the test, for checks that change what belongs to the
// whole process (its network namespace, its descriptor limit). The child reports by its exit
// status; one that hangs is ended after `limit` seconds (three minutes by default: a check
// that loads the kernel programs or starts processes can take tens of seconds in an emulated
// guest of another kernel, scripts/kernel-vm.sh, and more on a busy machine).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vorlane::platform::testing {

// "ok", or what went wrong: the text the check returned, or how the child ended.
inline std::string inChild(const std::function<std::string()>& check, unsigned limit = 180) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        ::close(pipeFds[0]);
        ::alarm(limit);
        std::string result;
        try {
            result = check();
        } catch (const std::exception& error) {
            result = std::string("threw: ") + error.what();
        }
        [[maybe_unused]] const auto written = ::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
    return result;
}

}  // namespace vorlane::platform::testing
