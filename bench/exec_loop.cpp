// exec_loop: the process starts of bench/unpinned_exec.sh, one small program so that every arm
// starts programs the same way.
//
//   exec_loop SECONDS PROGRAM [ARGUMENT...]    starts PROGRAM with its arguments, one after
//                                              another (fork, exec, wait), for SECONDS; prints
//                                              the starts per second and the CPU time a start
//                                              took (µs: the parent's and the children's, the
//                                              kernel's work at fork, exec and exit included)
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; }

double cpuSeconds(int who) {
    rusage usage{};
    if (::getrusage(who, &usage) != 0) return 0;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: exec_loop SECONDS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const double limit = std::strtod(argv[1], nullptr);
    std::vector<char*> arguments(argv + 2, argv + argc);
    arguments.push_back(nullptr);
    const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(limit);
    long starts = 0;
    while (Clock::now() < end) {
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            ::execv(arguments[0], arguments.data());
            ::_exit(127);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "exec_loop: %s did not end well\n", arguments[0]);
            return 1;
        }
        ++starts;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    std::printf("%.1f %.2f\n", static_cast<double>(starts) / elapsed, starts > 0 ? cpu * 1e6 / static_cast<double>(starts) : 0.0);
    return 0;
}
