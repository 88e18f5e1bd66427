#include <net/if.h>  // before the kernel headers
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/Netlink.h"
#include "platform/linux/Rtnetlink.h"

namespace vorlane::platform::netlink {
namespace {

// GCC 12 at -O3 inlines the vector copies below down to memcpy and then reports reads beyond the
// small headers they copy ("offset 4 is out of the bounds [0, 4]", "reading 1 or more bytes from a
// region of size 0"): each copy reads exactly the sizeof bytes of its header, and the
// address-sanitized tests run these helpers clean. The warnings are off for the helpers only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"

// Received bytes written by hand: messages one after another, each padded to 4 bytes.
class Buffer {
public:
    Buffer& message(std::uint16_t type, std::uint32_t sequence, const std::vector<std::uint8_t>& payload,
                    std::uint32_t declaredLength = 0) {
        nlmsghdr header{};
        header.nlmsg_len = declaredLength ? declaredLength : static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
        header.nlmsg_type = type;
        header.nlmsg_seq = sequence;
        append(&header, sizeof header);
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        bytes_.resize(NLMSG_ALIGN(bytes_.size()));
        return *this;
    }
    Buffer& error(std::uint32_t sequence, int error) {
        nlmsgerr body{};
        body.error = error;
        return message(NLMSG_ERROR, sequence, raw(&body, sizeof body));
    }
    Buffer& done(std::uint32_t sequence, int error = 0) { return message(NLMSG_DONE, sequence, raw(&error, sizeof error)); }

    static std::vector<std::uint8_t> raw(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        return {bytes, bytes + size};
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    void append(const void* data, std::size_t size) {
        const auto more = raw(data, size);
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    std::vector<std::uint8_t> bytes_;
};

constexpr std::uint32_t kSequence = 7;
const std::vector<std::uint8_t> kData = {1, 2, 3, 4};

TEST(NetlinkTest, AnswersEndAndFailAsTheKernelSays) {
    const struct {
        const char* what;
        Buffer buffer;
        int visited;
        bool complete;
        int error;
        AnswerEnd end = AnswerEnd::marked;
    } cases[] = {
        {"two parts of a dump, then its end", Buffer().message(RTM_NEWLINK, kSequence, kData).message(RTM_NEWLINK, kSequence, kData).done(kSequence), 2, true, 0},
        {"a part whose end comes later", Buffer().message(RTM_NEWLINK, kSequence, kData), 1, false, 0},
        {"messages of an earlier request are skipped", Buffer().message(RTM_NEWLINK, kSequence - 1, kData).done(kSequence - 1).message(RTM_NEWLINK, kSequence, kData), 1, false, 0},
        {"an acknowledgement", Buffer().error(kSequence, 0), 0, true, 0},
        {"a refusal", Buffer().error(kSequence, -ENOENT), 0, true, ENOENT},
        {"a dump cut short", Buffer().message(RTM_NEWLINK, kSequence, kData).done(kSequence, -EINTR), 1, true, EINTR},
        {"an error message too short for its record", Buffer().message(NLMSG_ERROR, kSequence, kData), 0, true, EBADMSG},
        {"a message longer than what arrived", Buffer().message(RTM_NEWLINK, kSequence, kData, 64), 0, true, EBADMSG},
        {"a length of 2 GiB or more", Buffer().message(RTM_NEWLINK, kSequence, kData, 0x95959595), 0, true, EBADMSG},
        {"an error number out of range", Buffer().error(kSequence, INT32_MIN), 0, true, EBADMSG},
        {"a length shorter than a header", Buffer().message(RTM_NEWLINK, kSequence, kData, 8), 0, true, EBADMSG},
        {"nothing", Buffer(), 0, false, 0},
        // A lookup asked without an acknowledgement: its one message ends it, whatever follows.
        {"a lookup's record", Buffer().message(RTM_NEWLINK, kSequence, kData).message(RTM_NEWLINK, kSequence, kData), 1, true, 0, AnswerEnd::firstMessage},
        {"a lookup's refusal", Buffer().error(kSequence, -ENOENT), 0, true, ENOENT, AnswerEnd::firstMessage},
        {"a lookup after an earlier request's record", Buffer().message(RTM_NEWLINK, kSequence - 1, kData).message(RTM_NEWLINK, kSequence, kData), 1, true, 0, AnswerEnd::firstMessage},
        {"a lookup not answered yet", Buffer().message(RTM_NEWLINK, kSequence - 1, kData), 0, false, 0, AnswerEnd::firstMessage},
    };
    for (const auto& c : cases) {
        int visited = 0;
        const auto progress = readMessages(c.buffer.bytes(), kSequence, [&](const nlmsghdr&) { ++visited; }, c.end);
        EXPECT_EQ(visited, c.visited) << c.what;
        EXPECT_EQ(progress.complete, c.complete) << c.what;
        EXPECT_EQ(progress.error, c.error) << c.what;
    }
}

std::vector<std::uint8_t> attribute(std::uint16_t type, const std::vector<std::uint8_t>& data, std::uint16_t declared = 0) {
    rtattr header{};
    header.rta_len = declared ? declared : static_cast<std::uint16_t>(RTA_LENGTH(data.size()));
    header.rta_type = type;
    auto bytes = Buffer::raw(&header, sizeof header);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(RTA_ALIGN(bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> linkPayload(std::vector<std::vector<std::uint8_t>> attributes) {
    ifinfomsg info{};
    info.ifi_index = 3;
    info.ifi_flags = IFF_UP;
    auto bytes = Buffer::raw(&info, sizeof info);
    for (const auto& a : attributes) bytes.insert(bytes.end(), a.begin(), a.end());
    return bytes;
}

#pragma GCC diagnostic pop

TEST(NetlinkTest, RecordsAreReadOnlyFromWellFormedParts) {
    const std::vector<std::uint8_t> name = {'e', 't', 'h', '0', 0};
    auto readOne = [](const Buffer& buffer) {
        std::optional<Link> link;
        readMessages(buffer.bytes(), kSequence, [&](const nlmsghdr& message) { link = readLink(message); });
        return link;
    };
    auto link = readOne(Buffer().message(RTM_NEWLINK, kSequence, linkPayload({attribute(IFLA_MTU, {0, 5, 0, 0}), attribute(IFLA_IFNAME, name)})));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->index, 3u);
    EXPECT_EQ(link->name, "eth0");
    // An attribute that claims more than the message holds ends the walk; the record stays.
    link = readOne(Buffer().message(RTM_NEWLINK, kSequence, linkPayload({attribute(IFLA_IFNAME, name, 200)})));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->name, "");
    // Too short for its fixed record, or of another kind: no record.
    EXPECT_FALSE(readOne(Buffer().message(RTM_NEWLINK, kSequence, kData)));
    EXPECT_FALSE(readOne(Buffer().message(RTM_NEWADDR, kSequence, linkPayload({}))));
}

}  // namespace
}  // namespace vorlane::platform::netlink
