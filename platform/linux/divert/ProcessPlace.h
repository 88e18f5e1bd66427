#pragma once
// Which app a process is, by its own files (docs/divert.md, "Which app a process is"): the one
// C++ answer that the look at running processes, the settling of a process the kernel programs
// could not place and the owner check of its flows all take, and that the kernel programs give
// at exec for what they can tell (bpf/PinnedProcesses.bpf.c).
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "platform/linux/ProcessView.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"

namespace vorlane::platform {

// Where a process is: the bundle it is pinned to (its number; 0 for none), and whether it is
// sticky (pinned by a script, an interpreted file or an AppImage: the programs of no bundle it
// goes on to execute are its work).
struct Place {
    std::uint32_t app = 0;
    bool sticky = false;
    friend bool operator==(const Place&, const Place&) = default;
};

// The pinned bundles, by the files that are one (a program, or a folder holding programs) and
// by where each is (the folder holding it and the hash of its name), and the user whose rule
// pinned them, as the kernel programs hold them in `programs` and `places`.
class PinnedFiles {
public:
    struct Bundle {
        std::uint32_t app = 0;
        bool sticky = false;  // an AppImage: what it starts from its image is its own
    };
    void add(const FileKey& file, std::uint32_t user, Bundle bundle) { files_[{file.ino, file.dev, user}] = bundle; }
    // `name`: the hash of the bundle's name (pinned::wordHash).
    void addPlace(const FileKey& folder, std::uint64_t name, std::uint32_t user, Bundle bundle) {
        places_[{folder.ino, folder.dev, user, name}] = bundle;
    }
    const Bundle* find(const FileKey& file, std::uint32_t user) const {
        const auto found = files_.find({file.ino, file.dev, user});
        return found == files_.end() ? nullptr : &found->second;
    }
    // The bundle at the place of `level` (none where nothing holds it).
    const Bundle* findPlace(const FileLevel& level, std::uint32_t user) const {
        if (!level.folder) return nullptr;
        const auto found =
            places_.find({level.folder->ino, level.folder->dev, user, pinned::wordHash(level.name.data(), level.name.size())});
        return found == places_.end() ? nullptr : &found->second;
    }
    bool empty() const { return files_.empty() && places_.empty(); }

private:
    std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>, Bundle> files_;
    std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t, std::uint64_t>, Bundle> places_;
};

// How many levels, the file's own first, are looked at for the file's bundle (as the kernel
// programs do).
inline constexpr std::size_t kBundleLevels = 16;

// The bundle of `user` a resolved file lies in (or is): the file and each folder above it, by
// itself and by where it is, innermost first; absent for none.
std::optional<PinnedFiles::Bundle> bundleOf(const ProcessView& view, const ResolvedFile& file, std::uint32_t user,
                                            const PinnedFiles& files);

// The place of the process in `view`, running as `user`, by its own files: the file its exec
// named (a script, a file an interpreter runs, a program a loader runs), else its program (held
// whole where it is an AppImage), else the AppImage in a bundle whose image it runs from.
// Place{} where none names a bundle of the user; absent where the process cannot be read.
std::optional<Place> ownPlace(const ProcessView& view, std::uint32_t user, const PinnedFiles& files);

}  // namespace vorlane::platform
