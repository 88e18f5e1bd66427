#include "platform/linux/ImageMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"

namespace vorlane::platform {
namespace {

constexpr std::string_view kElfMagic = "\x7f" "ELF";
constexpr std::string_view kMark = "AI";
constexpr std::size_t kHeaderSize = pinned::kImageMarkOffset + kMark.size() + 1;

}  // namespace

bool hasImageMark(std::string_view header) {
    if (header.size() < kHeaderSize || !header.starts_with(kElfMagic)) return false;
    if (header.substr(pinned::kImageMarkOffset, kMark.size()) != kMark) return false;
    const char type = header[pinned::kImageMarkOffset + kMark.size()];
    return type == 1 || type == 2;
}

bool isImageFile(int pathDescriptor) {
    struct stat status {};
    if (::fstat(pathDescriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // The descriptor's own file, opened anew through its link in /proc (the same inode whatever
    // its path leads to now).
    const std::string self = "/proc/self/fd/" + std::to_string(pathDescriptor);
    const UniqueFd file(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return false;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) return false;
    char header[kHeaderSize] = {};
    return ::pread(file.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           hasImageMark(std::string_view(header, sizeof header));
}

}  // namespace vorlane::platform
