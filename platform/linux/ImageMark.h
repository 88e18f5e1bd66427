#pragma once
// The mark by which an executable says it is an AppImage: an ELF header with "AI" and the
// image's type (1 or 2) at offset 8. Its runtime starts the app from the image it carries, so
// what the runtime starts from there is the app (the kernel programs read the same mark from
// the header an exec read: divert/bpf/PinnedLayout.h, kImageMarkOffset).
#include <string_view>

namespace vorlane::platform {

// Whether `header` (a file's first bytes) carries the mark.
bool hasImageMark(std::string_view header);

// Whether the file that `pathDescriptor` (opened with O_PATH) refers to is a regular file with
// the mark. It is read through a new open of that same file (never by a path, which another
// user could have turned into a link to a device meanwhile), without waiting on it, with the
// calling thread's file permissions.
bool isImageFile(int pathDescriptor);

}  // namespace vorlane::platform
