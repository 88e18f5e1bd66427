#include "platform/linux/divert/PinnedProcesses.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/OwnerLookup.h"
#include "platform/linux/divert/PinnedPlacement.h"
#include "platform/linux/divert/PinnedPrograms.h"
#include "platform/linux/divert/PublishedBundles.h"

namespace vorlane::platform {

namespace {

// A count of a per-CPU array of counts, summed over the CPUs, by its kind.
std::function<std::uint64_t(std::uint32_t)> perCpuSum(int map) {
    return [map](std::uint32_t kind) {
        const int cpus = libbpf_num_possible_cpus();
        if (cpus <= 0 || map < 0) return std::uint64_t{0};
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(cpus));
        if (bpf_map_lookup_elem(map, &kind, counts.data()) != 0) return std::uint64_t{0};
        std::uint64_t total = 0;
        for (const auto count : counts) total += count;
        return total;
    };
}

// The counts of a failures map.
PinnedProcesses::Failures failuresIn(int map) {
    const auto sum = perCpuSum(map);
    return {sum(pinned::kProcessNotEntered), sum(pinned::kSocketNotRecorded), sum(pinned::kEventNotSent)};
}

}  // namespace

std::variant<std::unique_ptr<PinnedProcesses>, std::string> PinnedProcesses::load(std::uint32_t tagMark,
                                                                                 std::uint32_t exemptMark,
                                                                                 const ProcessTable& processes,
                                                                                 const std::string& pinFolder) {
    auto loaded = PinnedPrograms::load(tagMark, exemptMark, pinFolder);
    if (auto* why = std::get_if<std::string>(&loaded)) return std::move(*why);
    std::shared_ptr<const PinnedPrograms> programs = std::move(std::get<std::unique_ptr<PinnedPrograms>>(loaded));
    auto bundles = std::make_shared<PublishedBundles>(programs->generation());
    auto placement = std::make_shared<PinnedPlacement>(programs, bundles, processes);
    placement->start();
    auto lookup = std::make_unique<OwnerLookup>(programs, std::move(bundles));
    return std::unique_ptr<PinnedProcesses>(
        new PinnedProcesses(std::move(programs), std::move(placement), std::move(lookup)));
}

bool PinnedProcesses::pinnedIn(const std::string& pinFolder) { return PinnedPrograms::pinnedIn(pinFolder); }

bool PinnedProcesses::anyPinnedIn(const std::string& pinFolder) { return PinnedPrograms::anyPinnedIn(pinFolder); }

std::optional<std::string> PinnedProcesses::unpin(const std::string& pinFolder) { return PinnedPrograms::unpin(pinFolder); }

PinnedProcesses::PinnedProcesses(std::shared_ptr<const PinnedPrograms> programs, std::shared_ptr<PinnedPlacement> placement,
                                 std::unique_ptr<OwnerLookup> lookup)
    : programs_(std::move(programs)), placement_(std::move(placement)), lookup_(std::move(lookup)) {}

PinnedProcesses::~PinnedProcesses() { placement_->stop(); }

std::vector<std::pair<std::string, std::string>> PinnedProcesses::pin(const std::vector<PinnedBundle>& bundles) {
    return placement_->pin(bundles);
}

PinnedProcesses::FlowRecord PinnedProcesses::flowRecord(int protocol, const sockaddr* application,
                                                       const sockaddr* destination, std::uint64_t cookie,
                                                       std::optional<std::uint32_t> mark) const {
    return lookup_->flowRecord(protocol, application, destination, cookie, mark);
}

std::optional<SocketOwner> PinnedProcesses::owner(int socket) const { return lookup_->owner(socket); }

std::optional<SocketOwner> PinnedProcesses::placed(const SocketOwner& undecided, bool wait) {
    return placement_->placed(undecided, wait);
}

const std::optional<std::string>& PinnedProcesses::replacedMaps() const { return programs_->replacedMaps(); }

const std::optional<std::string>& PinnedProcesses::opensUnfollowed() const { return programs_->opensUnfollowed(); }

PinnedProcesses::Failures PinnedProcesses::failures() const { return failuresIn(programs_->maps().failures); }

PinnedProcesses::Decisions PinnedProcesses::decisions() const {
    const auto sum = perCpuSum(programs_->maps().decisions);
    return {sum(pinned::kPlacedAtExec), sum(pinned::kDecidedAtOpen), sum(pinned::kSentToDaemon),
            sum(pinned::kTookDaemonsAnswer)};
}

PinnedProcesses::Failures PinnedProcesses::pinnedFailures(const std::string& pinFolder) {
    const UniqueFd map = PinnedPrograms::pinnedMap(pinFolder, "failures");
    if (!map) return {};
    return failuresIn(map.get());
}

}  // namespace vorlane::platform
