#pragma once
// The extension's word on how it holds pinned apps: whether its kernel guard keeps them (and
// the proxied or blocked sites) offline while the extension is away, and if not why, and what
// its kernel programs could not write. The same facts as the status's `pinningErrors`, which
// are the extension's own sentences; the app words these itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Json.h"

namespace vorlane {

struct PinningReport {
    // What holds pinned apps while the extension is away.
    enum class Guard {
        held,            // the guard holds pinned apps, and other apps' lookups of claimed sites
        noFileSystem,    // nothing: no BPF file system to pin the kernel programs in
        folderRefused,   // nothing: the folder for the pins was another user's, or open to others
        unavailable,     // nothing: the kernel programs could not be pinned, or not loaded at all
        appsOnly,        // pinned apps, but not other apps' lookups of proxied or blocked sites
    };
    static std::string_view rawValue(Guard guard);
    // Exact; any other text reads as `unavailable`.
    static Guard guardFromRawValue(std::string_view text);

    Guard guard = Guard::held;
    // The extension's own reason when the guard does not hold everything (English, a detail).
    std::optional<std::string> detail;
    // Counted since the kernel programs were first pinned: pinned processes the kernel could not
    // note (their connections leave untagged, outside their rules), and sockets of pinned
    // processes whose owner it could not record.
    std::int64_t processesNotEntered = 0;
    std::int64_t socketsNotRecorded = 0;
    // Why the kernel cannot place a program started through an interpreter on a file by that
    // file itself (it does not let the extension follow the files programs open): such programs
    // of users with pinned apps then wait for the extension, and while it is away are held
    // offline, pinned or not. Absent where the kernel places them itself (English, a detail).
    std::optional<std::string> interpretersHeld;

    // Whether the kernel programs could not write something, so that pinned traffic may have
    // gone out directly.
    bool anythingUnwritten() const { return processesNotEntered > 0 || socketsNotRecorded > 0; }

    friend bool operator==(const PinningReport&, const PinningReport&) = default;
};

template <>
struct JsonCodec<PinningReport> {
    static PinningReport decode(const Json& value);
    static Json encode(const PinningReport& value);
};

}  // namespace vorlane
