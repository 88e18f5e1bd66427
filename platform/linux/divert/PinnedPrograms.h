#pragma once
// The kernel programs that tell pinned processes apart (bpf/PinnedProcesses.bpf.c), loaded and
// attached as PinnedProcesses.h says: their object opened from the bytes built into the daemon,
// its maps checked against the layouts this daemon reads and writes (bpf/PinnedLayout.h), the
// settings and the table of command forms written, and each program attached through a link this
// object holds, which goes with it. With a pin folder, the maps and links are pinned there (maps
// an earlier run pinned are taken over where they are of this layout, replaced where not), so
// that the programs stay attached after this object and the daemon.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/UniqueFd.h"

struct bpf_object;
struct bpf_link;

namespace vorlane::platform {

class PinnedPrograms {
public:
    // The descriptors of the programs' maps, valid while this object lives.
    struct Maps {
        int programs = -1, places = -1, processes = -1, active = -1, owners = -1, released = -1, answers = -1,
            overflows = -1, config = -1, failures = -1, bundles = -1, users = -1, forms = -1, settling = -1,
            settled = -1, unsettled = -1, opening = -1, decisions = -1;
    };

    // What PinnedProcesses::load(), unpin(), pinnedIn() and anyPinnedIn() do of the programs.
    static std::variant<std::unique_ptr<PinnedPrograms>, std::string> load(std::uint32_t tagMark, std::uint32_t exemptMark,
                                                                           const std::string& pinFolder);
    static std::optional<std::string> unpin(const std::string& pinFolder);
    static bool pinnedIn(const std::string& pinFolder);
    static bool anyPinnedIn(const std::string& pinFolder);
    // The map pinned as `name` in `pinFolder` (this user's own folder), where it is a BPF map made
    // by this user; none otherwise.
    static UniqueFd pinnedMap(const std::string& pinFolder, const std::string& name);

    ~PinnedPrograms();
    PinnedPrograms(const PinnedPrograms&) = delete;
    PinnedPrograms& operator=(const PinnedPrograms&) = delete;

    const Maps& maps() const { return maps_; }
    // The program the daemon runs to read a socket's owner record (never attached).
    int ownerProgram() const { return ownerProgram_; }
    // The marks the programs give (PinnedProcesses::load()), the network namespace they were
    // loaded in (the kernel's cookie) and the generation this load numbers its bundles under.
    std::uint32_t tagMark() const { return tagMark_; }
    std::uint32_t exemptMark() const { return exemptMark_; }
    std::uint64_t networkNamespace() const { return networkNamespace_; }
    std::uint32_t generation() const { return generation_; }
    // PinnedProcesses::replacedMaps() and opensUnfollowed().
    const std::optional<std::string>& replacedMaps() const { return replacedMaps_; }
    const std::optional<std::string>& opensUnfollowed() const { return opensUnfollowed_; }

private:
    PinnedPrograms() = default;

    bpf_object* object_ = nullptr;
    std::vector<bpf_link*> links_;
    bpf_link* openLink_ = nullptr;
    Maps maps_;
    int ownerProgram_ = -1;
    std::uint32_t tagMark_ = 0;
    std::uint32_t exemptMark_ = 0;
    std::uint64_t networkNamespace_ = 0;
    std::uint32_t generation_ = 0;
    std::optional<std::string> replacedMaps_;
    std::optional<std::string> opensUnfollowed_;
};

}  // namespace vorlane::platform
