// A stand-in app for the launcher's tests: it runs until a signal ends it. Started with
// "--ignore-term" it ignores SIGTERM, as an app that refuses to quit does.
#include <csignal>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0) std::signal(SIGTERM, SIG_IGN);
    }
    for (;;) ::pause();
}
