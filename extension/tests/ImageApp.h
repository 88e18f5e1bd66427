#pragma once
// An AppImage-like app for the tests of pinned processes: a small runtime with a squashfs image
// appended and the AppImage mark in its header. Run, it mounts its image with squashfuse on a
// folder of its own, or (APPIMAGE_EXTRACT_AND_RUN set, as real runtimes take it) extracts it
// with unsquashfs to one, and starts the app's entry point (AppRun) from there with the
// variables a runtime sets (APPIMAGE, APPDIR), in the folder TMPDIR names.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testkit/Subprocess.h"

namespace vorlane::testsupport {

// The runtime: the image's offset is in the file's last 8 bytes.
inline constexpr const char* kImageRuntime = R"(#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
static int run(char *const argv[]) {
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
int main(int argc, char **argv) {
    (void)argc;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 127;
    self[n] = 0;
    int fd = open(self, O_RDONLY);
    off_t size = lseek(fd, 0, SEEK_END);
    unsigned long long offset = 0;
    if (pread(fd, &offset, sizeof offset, size - (off_t)sizeof offset) != sizeof offset) return 127;
    close(fd);
    const int extract = getenv("APPIMAGE_EXTRACT_AND_RUN") != NULL;
    char folder[4096];
    snprintf(folder, sizeof folder, "%s/%s", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp",
             extract ? "appimage_extracted_XXXXXX" : ".mount_FooXXXXXX");
    if (!mkdtemp(folder)) return 127;
    char option[64];
    if (extract) {
        snprintf(option, sizeof option, "%llu", offset);
        strcat(folder, "/root");
        char *unpack[] = {"unsquashfs", "-q", "-n", "-o", option, "-d", folder, self, NULL};
        if (!run(unpack)) return 127;
    } else {
        snprintf(option, sizeof option, "offset=%llu", offset);
        char *mount[] = {"squashfuse", "-o", option, self, folder, NULL};
        if (!run(mount)) return 127;
    }
    char entry[4200];
    snprintf(entry, sizeof entry, "%s/AppRun", folder);
    setenv("APPIMAGE", self, 1);
    setenv("APPDIR", folder, 1);
    argv[0] = entry;
    execv(entry, argv);
    return 127;
}
)";

// Makes the AppImage `image` of the folder `content` (its AppRun the entry point), with scratch
// files in `work`; why it cannot where this machine lacks a tool or /dev/fuse.
inline std::optional<std::string> makeImageApp(const std::string& content, const std::string& image,
                                               const std::string& work) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    for (const char* tool : {"cc", "mksquashfs", "squashfuse", "unsquashfs"})
        if (testkit::runCommand({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0)
            return std::string(tool) + " is not installed";
    if (!fs::exists("/dev/fuse")) return std::string("no /dev/fuse");
    fs::permissions(content, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string payload = work + "/payload.sqfs", runtime = work + "/runtime";
    const auto packed = testkit::runCommand({"mksquashfs", content, payload, "-quiet", "-noappend", "-all-root"}, 60s);
    if (packed.exitCode != 0) return "mksquashfs failed: " + packed.output;
    std::ofstream(runtime + ".c") << kImageRuntime;
    const auto built = testkit::runCommand({"cc", "-static", "-O1", "-o", runtime, runtime + ".c"}, 60s);
    if (built.exitCode != 0) return "cannot compile the runtime: " + built.output;
    std::ofstream out(image, std::ios::binary);
    std::ifstream program(runtime, std::ios::binary), squashfs(payload, std::ios::binary);
    out << program.rdbuf();
    const std::uint64_t offset = fs::file_size(runtime);
    out << squashfs.rdbuf();
    out.write(reinterpret_cast<const char*>(&offset), sizeof offset);
    out.seekp(8);
    out.write("AI\x02", 3);
    out.close();
    fs::permissions(image, fs::perms::owner_all);
    return std::nullopt;
}

}  // namespace vorlane::testsupport
