#include "platform/linux/divert/QuestionFilter.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nf_tables_compat.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_bpf.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/linux/divert/BpfLoadFailure.h"
#include "platform/linux/divert/BpfObjects.h"
#include "platform/linux/divert/DivertRuleset.h"
#include "platform/linux/divert/bpf/QuestionLayout.h"

namespace vorlane::platform {

namespace {

constexpr const char* kProgramName = "claimed_question";
constexpr const char* kMapName = "claimed";
constexpr std::uint8_t kUDP = 17;
constexpr std::uint16_t kDNSPort = 53;
constexpr std::uint32_t kMatchRevision = 1;  // xt_bpf_info_v1: a program by its descriptor
using questions::kHashOffset;
using questions::kHashPrime;
constexpr std::size_t kLongestLabel = questions::kLongestLabel;
// A name as text: its wire form without the first label's length and the closing zero byte.
constexpr std::size_t kLongestName = questions::kLongestName - 2;
constexpr timeval kAnswerWait{5, 0};
constexpr std::size_t kAnswerBuffer = 8192;

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error < 0 ? -error : error);
}

// One nfnetlink batch of nftables messages, each asking for an acknowledgement.
class Batch {
public:
    explicit Batch(std::uint32_t firstSequence) : sequence_(firstSequence) {
        batch_ = mnl_nlmsg_batch_start(buffer_.data(), buffer_.size());
        frame(NFNL_MSG_BATCH_BEGIN);
    }
    ~Batch() { mnl_nlmsg_batch_stop(batch_); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    nlmsghdr* message(std::uint16_t type, std::uint16_t flags) {
        nlmsghdr* header = mnl_nlmsg_put_header(mnl_nlmsg_batch_current(batch_));
        header->nlmsg_type = static_cast<std::uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | type);
        header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        header->nlmsg_seq = sequence_++;
        auto* family = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(nfgenmsg)));
        family->nfgen_family = NFPROTO_INET;
        family->version = NFNETLINK_V0;
        family->res_id = 0;
        ++acknowledgements_;
        return header;
    }
    void next() { mnl_nlmsg_batch_next(batch_); }
    // Closes the batch; its bytes.
    std::pair<const void*, std::size_t> finish() {
        frame(NFNL_MSG_BATCH_END);
        return {mnl_nlmsg_batch_head(batch_), mnl_nlmsg_batch_size(batch_)};
    }
    int acknowledgements() const { return acknowledgements_; }

private:
    void frame(std::uint16_t type) {
        nlmsghdr* header = mnl_nlmsg_put_header(mnl_nlmsg_batch_current(batch_));
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST;
        header->nlmsg_seq = sequence_++;
        auto* family = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(nfgenmsg)));
        family->nfgen_family = AF_UNSPEC;
        family->version = NFNETLINK_V0;
        family->res_id = htons(NFNL_SUBSYS_NFTABLES);
        mnl_nlmsg_batch_next(batch_);
    }

    std::array<char, 8192> buffer_{};
    mnl_nlmsg_batch* batch_;
    std::uint32_t sequence_;
    int acknowledgements_ = 0;
};

// One expression of a rule: its name, then what `data` puts in its data.
template <class Data>
void expression(nlmsghdr* header, const char* name, Data data) {
    nlattr* element = mnl_attr_nest_start(header, NFTA_LIST_ELEM);
    mnl_attr_put_strz(header, NFTA_EXPR_NAME, name);
    nlattr* nested = mnl_attr_nest_start(header, NFTA_EXPR_DATA);
    data();
    mnl_attr_nest_end(header, nested);
    mnl_attr_nest_end(header, element);
}

void value(nlmsghdr* header, std::uint16_t type, const void* bytes, std::size_t size) {
    nlattr* nested = mnl_attr_nest_start(header, type);
    mnl_attr_put(header, NFTA_DATA_VALUE, size, bytes);
    mnl_attr_nest_end(header, nested);
}

// Loads register 1 with a meta key.
void loadMeta(nlmsghdr* header, std::uint32_t key) {
    expression(header, "meta", [&] {
        mnl_attr_put_u32(header, NFTA_META_KEY, htonl(key));
        mnl_attr_put_u32(header, NFTA_META_DREG, htonl(NFT_REG_1));
    });
}

void compare(nlmsghdr* header, std::uint32_t operation, const void* bytes, std::size_t size) {
    expression(header, "cmp", [&] {
        mnl_attr_put_u32(header, NFTA_CMP_SREG, htonl(NFT_REG_1));
        mnl_attr_put_u32(header, NFTA_CMP_OP, htonl(operation));
        value(header, NFTA_CMP_DATA, bytes, size);
    });
}

// The expressions that start a rule: a UDP packet to port 53 of a socket without a mark, whose
// question the program claims.
void putQuestionMatch(nlmsghdr* header, int program) {
    loadMeta(header, NFT_META_MARK);
    const std::uint32_t unmarked = 0;
    compare(header, NFT_CMP_EQ, &unmarked, sizeof unmarked);
    loadMeta(header, NFT_META_L4PROTO);
    compare(header, NFT_CMP_EQ, &kUDP, sizeof kUDP);
    expression(header, "payload", [&] {
        mnl_attr_put_u32(header, NFTA_PAYLOAD_DREG, htonl(NFT_REG_1));
        mnl_attr_put_u32(header, NFTA_PAYLOAD_BASE, htonl(NFT_PAYLOAD_TRANSPORT_HEADER));
        mnl_attr_put_u32(header, NFTA_PAYLOAD_OFFSET, htonl(2));  // the destination port
        mnl_attr_put_u32(header, NFTA_PAYLOAD_LEN, htonl(2));
    });
    const std::uint16_t port = htons(kDNSPort);
    compare(header, NFT_CMP_EQ, &port, sizeof port);
    expression(header, "match", [&] {
        mnl_attr_put_strz(header, NFTA_MATCH_NAME, "bpf");
        mnl_attr_put_u32(header, NFTA_MATCH_REV, htonl(kMatchRevision));
        // The kernel takes the program from this process's descriptor while it adds the rule,
        // and keeps it for as long as the rule is there.
        alignas(8) std::array<std::uint8_t, XT_ALIGN(sizeof(xt_bpf_info_v1))> info{};
        xt_bpf_info_v1 match{};
        match.mode = XT_BPF_MODE_FD_ELF;
        match.fd = program;
        std::memcpy(info.data(), &match, sizeof match);
        mnl_attr_put(header, NFTA_MATCH_INFO, info.size(), info.data());
    });
}

void putCompat(nlmsghdr* header) {
    nlattr* compat = mnl_attr_nest_start(header, NFTA_RULE_COMPAT);
    mnl_attr_put_u32(header, NFTA_RULE_COMPAT_PROTO, htonl(kUDP));
    mnl_attr_put_u32(header, NFTA_RULE_COMPAT_FLAGS, 0);
    mnl_attr_nest_end(header, compat);
}

// The filter's rule in the guard's chain of questions: such a question gets the tag mark.
void putRule(nlmsghdr* header, std::uint32_t tagMark, int program) {
    mnl_attr_put_strz(header, NFTA_RULE_TABLE, kGuardTableName);
    mnl_attr_put_strz(header, NFTA_RULE_CHAIN, kGuardQuestionChain);
    nlattr* list = mnl_attr_nest_start(header, NFTA_RULE_EXPRESSIONS);
    putQuestionMatch(header, program);
    expression(header, "immediate", [&] {
        mnl_attr_put_u32(header, NFTA_IMMEDIATE_DREG, htonl(NFT_REG_1));
        value(header, NFTA_IMMEDIATE_DATA, &tagMark, sizeof tagMark);
    });
    expression(header, "meta", [&] {
        mnl_attr_put_u32(header, NFTA_META_KEY, htonl(NFT_META_MARK));
        mnl_attr_put_u32(header, NFTA_META_SREG, htonl(NFT_REG_1));
    });
    mnl_attr_nest_end(header, list);
    putCompat(header);
}

// Names a chain of the guard (the table and chain attributes, no handle): to empty it, or to
// dump its rules.
void putGuardChain(nlmsghdr* header, const char* chain) {
    mnl_attr_put_strz(header, NFTA_RULE_TABLE, kGuardTableName);
    mnl_attr_put_strz(header, NFTA_RULE_CHAIN, chain);
}

// A socket to nftables, answering within a few seconds; null when it cannot be opened.
mnl_socket* openNftables() {
    mnl_socket* socket = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (!socket) return nullptr;
    if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(socket);
        return nullptr;
    }
    (void)::setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait);
    return socket;
}

struct SocketCloser {
    void operator()(mnl_socket* socket) const {
        if (socket) mnl_socket_close(socket);
    }
};
using NftablesSocket = std::unique_ptr<mnl_socket, SocketCloser>;

// Sends the batch; nothing once every message is acknowledged, or why the first that failed did
// (the batch is then undone whole).
std::optional<std::string> exchange(mnl_socket* socket, Batch& batch, const char* what) {
    const int expected = batch.acknowledgements();
    const auto [bytes, size] = batch.finish();
    if (mnl_socket_sendto(socket, bytes, size) < 0) return failure("cannot send to nftables", errno);
    std::array<char, kAnswerBuffer> answer{};
    for (int acknowledged = 0; acknowledged < expected;) {
        const ssize_t received = mnl_socket_recvfrom(socket, answer.data(), answer.size());
        if (received < 0) return failure("nftables did not answer", errno);
        int error = 0;
        int left = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(answer.data()); mnl_nlmsg_ok(message, left);
             message = mnl_nlmsg_next(message, &left)) {
            if (message->nlmsg_type != NLMSG_ERROR) continue;
            const auto* report = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(message));
            if (report->error != 0) error = report->error;
            ++acknowledged;
        }
        if (error != 0) return failure(what, error);
    }
    return std::nullopt;
}

// Why the map of claimed names in `object` (opened) is not laid out as this file writes it:
// missing, or its keys or values of another size than QuestionLayout.h gives them.
std::optional<std::string> layoutMismatch(const bpf_object* object) {
    const auto* map = bpf_object__find_map_by_name(object, kMapName);
    if (!map) return std::string(kMapName) + ": missing";
    const auto differs = [](const char* what, std::size_t theirs, std::size_t ours) {
        return std::string(kMapName) + ": " + what + " " + std::to_string(theirs) + ", here " + std::to_string(ours);
    };
    if (bpf_map__key_size(map) != sizeof(questions::claimed_key))
        return differs("key size", bpf_map__key_size(map), sizeof(questions::claimed_key));
    if (bpf_map__value_size(map) != sizeof(questions::claimed_value))
        return differs("value size", bpf_map__value_size(map), sizeof(questions::claimed_value));
    return std::nullopt;
}

}  // namespace

struct QuestionFilter::Kernel {
    bpf_object* object = nullptr;
    int claimed = -1;
    int program = -1;

    ~Kernel() {
        if (object) bpf_object__close(object);
    }
};

std::variant<std::unique_ptr<QuestionFilter>, std::string> QuestionFilter::install(std::uint32_t tagMark) {
    const auto bytes = bpfobjects::questionNamesObject();
    if (bytes.empty()) return std::string("built without the BPF programs");
    auto kernel = std::make_unique<Kernel>();
    {
        const LibbpfMessages messages;
        kernel->object = bpf_object__open_mem(bytes.data(), bytes.size(), nullptr);
        const int loaded = kernel->object ? bpf_object__load(kernel->object) : -errno;
        if (kernel->object && loaded != 0) {
            // Which program the kernel refused, and why, rather than the object.
            if (const auto refused = verifierRefusal(refusedPrograms(bytes)))
                return "cannot load the question filter: " + *refused;
        }
        if (!kernel->object || loaded != 0) {
            std::string reason = failure("cannot load the question filter", loaded ? loaded : errno);
            if (!messages.detail().empty()) reason += " (" + messages.detail() + ")";
            return reason;
        }
    }
    if (auto mismatch = layoutMismatch(kernel->object)) return "the question filter's map is not the daemon's: " + *mismatch;
    auto* program = bpf_object__find_program_by_name(kernel->object, kProgramName);
    kernel->claimed = bpf_object__find_map_fd_by_name(kernel->object, kMapName);
    if (!program || kernel->claimed < 0) return std::string("the question filter lacks its program or map");
    kernel->program = bpf_program__fd(program);
    return std::unique_ptr<QuestionFilter>(new QuestionFilter(std::move(kernel), tagMark));
}

QuestionFilter::QuestionFilter(std::unique_ptr<Kernel> kernel, std::uint32_t tagMark)
    : kernel_(std::move(kernel)), tagMark_(tagMark) {}

QuestionFilter::~QuestionFilter() = default;

std::optional<std::uint64_t> QuestionFilter::nameHash(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > kLongestName) return std::nullopt;
    std::string wire;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::size_t length = dot - start;
        if (length == 0 || length > kLongestLabel) return std::nullopt;
        wire.push_back(static_cast<char>(length));
        wire.append(name.substr(start, length));
        start = dot + 1;
    }
    wire.push_back('\0');
    std::uint64_t hash = kHashOffset;
    for (auto byte = wire.rbegin(); byte != wire.rend(); ++byte) {
        auto c = static_cast<std::uint8_t>(*byte);
        if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + ('a' - 'A'));
        hash = (hash ^ c) * kHashPrime;
    }
    return hash;
}

std::optional<std::string> QuestionFilter::addToGuard() {
    const NftablesSocket socket(openNftables());
    if (!socket) return failure("cannot reach nftables", errno);
    Batch batch(static_cast<std::uint32_t>(std::time(nullptr)));
    putRule(batch.message(NFT_MSG_NEWRULE, NLM_F_CREATE | NLM_F_APPEND), tagMark_, kernel_->program);
    batch.next();
    return exchange(socket.get(), batch, "nftables refused the question filter");
}

std::optional<std::string> QuestionFilter::holdAlone() {
    const NftablesSocket socket(openNftables());
    if (!socket) return failure("cannot reach nftables", errno);
    Batch batch(static_cast<std::uint32_t>(std::time(nullptr)));
    putGuardChain(batch.message(NFT_MSG_DELRULE, 0), kGuardQuestionChain);
    batch.next();
    putRule(batch.message(NFT_MSG_NEWRULE, NLM_F_CREATE | NLM_F_APPEND), tagMark_, kernel_->program);
    batch.next();
    return exchange(socket.get(), batch, "nftables refused the guard's questions");
}

std::optional<std::string> QuestionFilter::releaseGuard() {
    const NftablesSocket socket(openNftables());
    if (!socket) return failure("cannot reach nftables", errno);
    Batch batch(static_cast<std::uint32_t>(std::time(nullptr)));
    putGuardChain(batch.message(NFT_MSG_DELRULE, 0), kGuardQuestionChain);
    batch.next();
    return exchange(socket.get(), batch, "nftables refused to empty the guard's questions");
}

namespace {

// Whether a chain of the guard has a rule; false where it is not there.
bool guardChainHasRules(const char* chain) {
    const NftablesSocket socket(openNftables());
    if (!socket) return false;
    std::array<char, kAnswerBuffer> buffer{};
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = static_cast<std::uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETRULE);
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = static_cast<std::uint32_t>(std::time(nullptr));
    auto* family = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(nfgenmsg)));
    family->nfgen_family = NFPROTO_INET;
    family->version = NFNETLINK_V0;
    family->res_id = 0;
    putGuardChain(header, chain);  // the dump's filter
    if (mnl_socket_sendto(socket.get(), header, header->nlmsg_len) < 0) return false;
    std::size_t rules = 0;
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (received <= 0) return false;
        int left = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(message, left);
             message = mnl_nlmsg_next(message, &left)) {
            if (message->nlmsg_type == NLMSG_DONE) return rules > 0;
            if (message->nlmsg_type == NLMSG_ERROR) return false;
            if ((message->nlmsg_type & 0xff) == NFT_MSG_NEWRULE) ++rules;
        }
    }
}

}  // namespace

bool QuestionFilter::guardHolds() {
    // Each chain holds only the rules of question filters.
    return guardChainHasRules(kGuardQuestionChain) || guardChainHasRules(kEarlierGuardQuestionChain);
}

std::optional<std::string> QuestionFilter::claim(const std::vector<ClaimedName>& names) {
    std::set<std::pair<std::uint64_t, std::uint32_t>> next;
    for (const auto& claimed : names)
        if (const auto hash = nameHash(claimed.name)) next.emplace(*hash, claimed.user);
    const auto keyOf = [](const std::pair<std::uint64_t, std::uint32_t>& claimed) {
        return questions::claimed_key{claimed.first, claimed.second, 0};
    };
    // New names first, then the ones no longer claimed.
    const questions::claimed_value yes = 1;
    for (const auto& claimed : next) {
        const auto key = keyOf(claimed);
        if (!claimed_.contains(claimed) && bpf_map_update_elem(kernel_->claimed, &key, &yes, BPF_ANY) != 0)
            return failure("cannot claim a name", errno);
    }
    for (const auto& claimed : claimed_) {
        const auto key = keyOf(claimed);
        if (!next.contains(claimed)) bpf_map_delete_elem(kernel_->claimed, &key);
    }
    claimed_ = std::move(next);
    return std::nullopt;
}

}  // namespace vorlane::platform
