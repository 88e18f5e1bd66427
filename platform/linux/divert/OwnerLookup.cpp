#include "platform/linux/divert/OwnerLookup.h"

#include <bpf/bpf.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

#include "platform/linux/divert/PinnedRecords.h"

namespace vorlane::platform {

namespace {

// The EtherType of the frame the program that reads a socket's record is handed: one of local
// use, which the kernel reads nothing from.
constexpr std::uint16_t kQueryFrameType = 0x88B5;

using FlowRecord = PinnedProcesses::FlowRecord;
using OwnerRecord = pinned::owner_record;
using OwnerQuery = pinned::owner_query;
using OwnerAnswer = pinned::owner_answer;

// The family and address words of a socket address (an IPv4-mapped IPv6 one as IPv4, as the
// kernel looks such a socket up), its port in network order; false for other families.
bool queryEnd(const sockaddr* address, std::uint32_t& family, std::uint32_t (&words)[4], std::uint16_t& port) {
    std::memset(words, 0, sizeof words);
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        family = AF_INET;
        words[0] = v4->sin_addr.s_addr;
        port = v4->sin_port;
        return true;
    }
    if (address->sa_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    port = v6->sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        family = AF_INET;
        std::memcpy(&words[0], &v6->sin6_addr.s6_addr[12], 4);
    } else {
        family = AF_INET6;
        std::memcpy(words, &v6->sin6_addr, sizeof words);
    }
    return true;
}

}  // namespace

OwnerLookup::OwnerLookup(std::shared_ptr<const PinnedPrograms> programs, std::shared_ptr<const PublishedBundles> bundles)
    : programs_(std::move(programs)), bundles_(std::move(bundles)) {}

SocketOwner OwnerLookup::ownerOf(const OwnerRecord& record) const {
    SocketOwner owner;
    owner.process = ProcessIdentity{static_cast<std::int32_t>(record.pid), record.start / nanosecondsPerTick()};
    owner.program.assign(record.name, strnlen(record.name, sizeof record.name));
    owner.user = record.user;
    if (record.flags & pinned::kAnswered)
        owner.decision = (record.flags & pinned::kAtOpen) ? SocketOwner::Decision::open : SocketOwner::Decision::daemon;
    if (record.flags & pinned::kUndecided) {
        owner.kind = SocketOwner::Kind::undecided;
        owner.exec = record.exec;
        owner.stickyOnly = (record.flags & pinned::kStickyOnly) != 0;
        return owner;
    }
    // A record of a bundle number this object never gave (an earlier load's in the same pin
    // folder, which may have numbered other bundles) is still a pinned process's: its bundle
    // stays empty.
    if (auto path = bundles_->pathOf(*bundles_->current(), record.app))
        owner.bundle = std::move(*path);
    else
        owner.kind = SocketOwner::Kind::earlier;
    return owner;
}

std::optional<SocketOwner> OwnerLookup::owner(int socket) const {
    OwnerRecord record{};
    if (bpf_map_lookup_elem(programs_->maps().owners, &socket, &record) != 0) return std::nullopt;
    return ownerOf(record);
}

std::optional<OwnerAnswer> OwnerLookup::ask(int protocol, const sockaddr* application, const sockaddr* destination,
                                            std::uint64_t cookie) const {
    OwnerQuery query{};
    std::uint32_t family = 0;
    if (!queryEnd(destination, family, query.source, query.sourcePort) ||
        !queryEnd(application, query.family, query.destination, query.destinationPort) || family != query.family)
        return std::nullopt;
    query.id = nextQuery_.fetch_add(1) + 1;
    query.cookie = cookie;
    query.protocol = static_cast<std::uint32_t>(protocol);
    // A frame's header (only its type is read, as the kernel builds the packet), the query after.
    std::uint8_t frame[14 + sizeof query] = {};
    frame[12] = kQueryFrameType >> 8;
    frame[13] = kQueryFrameType & 0xFF;
    std::memcpy(frame + 14, &query, sizeof query);
    bpf_test_run_opts run{};
    run.sz = sizeof run;
    run.data_in = frame;
    run.data_size_in = sizeof frame;
    if (bpf_prog_test_run_opts(programs_->ownerProgram(), &run) != 0) return std::nullopt;
    OwnerAnswer answer{};
    if (bpf_map_lookup_and_delete_elem(programs_->maps().answers, &query.id, &answer) != 0) return std::nullopt;
    return answer;
}

FlowRecord OwnerLookup::flowRecord(int protocol, const sockaddr* application, const sockaddr* destination,
                                   std::uint64_t cookie, std::optional<std::uint32_t> mark) const {
    // Without the tag a socket's flow is no pinned process's (an app's own mark replaced it).
    if (mark && *mark != programs_->tagMark()) return {FlowRecord::Kind::none, {}};
    const auto released = [&]() -> std::optional<SocketOwner> {
        OwnerRecord record{};
        if (bpf_map_lookup_elem(programs_->maps().released, &cookie, &record) != 0) return std::nullopt;
        return ownerOf(record);
    };
    // No mark told: a connection the kernel keeps as it closes, whose record went to `released`
    // as its program closed it.
    if (!mark)
        if (auto owner = released()) return {FlowRecord::Kind::owner, std::move(*owner)};
    if (const auto answer = ask(protocol, application, destination, cookie); answer && answer->cookie == cookie) {
        if (answer->recorded) return {FlowRecord::Kind::owner, ownerOf(answer->record)};
        // Tagged, but its owner cannot be told: never taken for no pinned app's.
        return {answer->mark == programs_->tagMark() ? FlowRecord::Kind::unknown : FlowRecord::Kind::none, {}};
    }
    // Gone meanwhile, or no socket with storage any more.
    if (mark)
        if (auto owner = released()) return {FlowRecord::Kind::owner, std::move(*owner)};
    return {FlowRecord::Kind::unknown, {}};
}

}  // namespace vorlane::platform
