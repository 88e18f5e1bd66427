// The refusal of a DNS question: the reply a client's resolver takes for a final "no".
#include <gtest/gtest.h>

#include "engine/traffic/DNSRefusal.h"
#include "engine/traffic/DirectResolver.h"

namespace vorlane {
namespace {

TEST(DNSRefusalTest, EchoesTheQuestionWithResponseCodeRefused) {
    const Bytes query = *DirectResolver::buildQuery("refused.test", 0xBEEF);
    const auto reply = dnsRefusal(query);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), query.size());  // the question, and nothing after it
    EXPECT_EQ((*reply)[0], 0xBE);
    EXPECT_EQ((*reply)[1], 0xEF);
    EXPECT_EQ((*reply)[2], 0x81);  // a response; recursion desired, as asked
    EXPECT_EQ((*reply)[3], 0x85);  // recursion available; REFUSED
    EXPECT_EQ(Bytes(reply->begin() + 4, reply->begin() + 12), (Bytes{0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(reply->begin() + 12, reply->end()), Bytes(query.begin() + 12, query.end()));
    // The resolver of this engine reads it as the refusal it is.
    EXPECT_FALSE(DirectResolver::parseAnswer(*reply, query));
}

TEST(DNSRefusalTest, NothingAnswersWhatIsNoQueryWithOneQuestion) {
    const Bytes query = *DirectResolver::buildQuery("refused.test", 0x0101);
    Bytes response = query;
    response[2] |= 0x80;
    Bytes twoQuestions = query;
    twoQuestions[5] = 2;
    const Bytes cut(query.begin(), query.end() - 3);  // the type and class cut short
    Bytes badLabel = query;
    badLabel[12] = 64;
    for (const Bytes& bytes : {Bytes(query.begin(), query.begin() + 11), response, twoQuestions, cut, badLabel})
        EXPECT_FALSE(dnsRefusal(bytes));
}

}  // namespace
}  // namespace vorlane
