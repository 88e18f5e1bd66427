#pragma once
// The kernel programs' objects (bpf/*.bpf.c), compiled with the project and embedded in the
// library by the build; an object is empty where the build could not compile it.
#include <array>
#include <cstddef>
#include <span>

namespace vorlane::platform::bpfobjects {

// Defined by the build (cmake/EmbedBytes.cmake).
extern const unsigned char pinnedProcesses[];
extern const std::size_t pinnedProcessesSize;
extern const unsigned char questionNames[];
extern const std::size_t questionNamesSize;

struct Embedded {
    const char* name;  // its source's, without ".bpf.c"
    std::span<const unsigned char> bytes;
};

inline std::span<const unsigned char> pinnedProcessesObject() { return {pinnedProcesses, pinnedProcessesSize}; }
inline std::span<const unsigned char> questionNamesObject() { return {questionNames, questionNamesSize}; }

// Every object of the build.
inline std::array<Embedded, 2> all() {
    return {{{"PinnedProcesses", pinnedProcessesObject()}, {"QuestionNames", questionNamesObject()}}};
}

}  // namespace vorlane::platform::bpfobjects
