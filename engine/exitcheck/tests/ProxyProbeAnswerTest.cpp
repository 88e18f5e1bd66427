// Reading echo replies: which ones give an exit address, a refused login or nothing, and when a
// reply is complete.
#include <gtest/gtest.h>

#include "engine/exitcheck/ProxyProbeAnswer.h"

namespace vorlane::ProxyProbe {

void PrintTo(const Answer& answer, std::ostream* out) {
    static const char* const kinds[] = {"address", "loginRejected", "nothing"};
    *out << kinds[static_cast<int>(answer.kind)] << "(" << answer.address << ")";
}

namespace {

struct AnswerCase {
    const char* name;
    std::string reply;
    Answer expected;
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

class AnswerParseTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerParseTest, Reads) { EXPECT_EQ(Answer::parse(GetParam().reply), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Replies, AnswerParseTest,
    ::testing::Values(
        AnswerCase{"tracePage", kOk + "fl=1f1\nh=check\nip=203.0.113.7\nts=1.2\nloc=NL\n",
                   Answer::exitAddress("203.0.113.7")},
        AnswerCase{"traceWithCrLf", kOk + "ip=2001:db8::7\r\nloc=DE\r\n", Answer::exitAddress("2001:db8::7")},
        AnswerCase{"bareAddress", kOk + "198.51.100.23\n", Answer::exitAddress("198.51.100.23")},
        AnswerCase{"bareAddressInWhiteSpace", kOk + " \t198.51.100.23\r\n\r\n", Answer::exitAddress("198.51.100.23")},
        AnswerCase{"bareIPv6", kOk + "2001:db8:85a3::8a2e:370:7334", Answer::exitAddress("2001:db8:85a3::8a2e:370:7334")},
        AnswerCase{"http10", "HTTP/1.0 200 OK\r\n\r\n192.0.2.1", Answer::exitAddress("192.0.2.1")},
        AnswerCase{"twoSpacesBeforeStatus", "HTTP/1.1  200 OK\r\n\r\n192.0.2.1", Answer::exitAddress("192.0.2.1")},
        AnswerCase{"proxyLoginRefused", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", Answer::rejectedLogin()},
        AnswerCase{"wrongLoginRefused", "HTTP/1.1 401 Unauthorized\r\n\r\n", Answer::rejectedLogin()},
        AnswerCase{"loginRefusedEvenWithAddress", "HTTP/1.0 407 x\r\n\r\n192.0.2.1", Answer::rejectedLogin()},
        AnswerCase{"otherStatus", "HTTP/1.1 503 Service Unavailable\r\n\r\n192.0.2.1", Answer::none()},
        AnswerCase{"notHttp1", "HTTP/2 200\r\n\r\n192.0.2.1", Answer::none()},
        AnswerCase{"statusOnly", "HTTP/1.1", Answer::none()},
        AnswerCase{"noBlankLine", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n", Answer::none()},
        AnswerCase{"emptyBody", kOk, Answer::none()},
        AnswerCase{"htmlPage", kOk + "<html><body>192.0.2.1</body></html>", Answer::none()},
        AnswerCase{"addressThenText", kOk + "192.0.2.1 is your address", Answer::none()},
        AnswerCase{"fortySixHexDigits", kOk + std::string(46, 'a'), Answer::none()},
        AnswerCase{"traceWithoutIpLine", kOk + "loc=NL\nh=x\n", Answer::none()},
        // Hexadecimal digits, dots and colons that form no address are not an exit address.
        AnswerCase{"hexWordIsNoAddress", kOk + "cafe", Answer::none()},
        AnswerCase{"shortDottedIsNoAddress", kOk + "1.2", Answer::none()},
        AnswerCase{"tooManyColons", kOk + "1:2:3:4:5:6:7:8:9", Answer::none()},
        AnswerCase{"traceIpThatIsNoAddress", kOk + "ip=deadbeef\n", Answer::none()},
        AnswerCase{"bodyEndsAtSecondBlankLine", kOk + "192.0.2.9\r\n\r\nmore text", Answer::exitAddress("192.0.2.9")}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct CompleteCase {
    const char* name;
    std::string bytes;
    bool complete;
};

class ReplyCompleteTest : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(ReplyCompleteTest, Decides) {
    const Bytes bytes(GetParam().bytes.begin(), GetParam().bytes.end());
    EXPECT_EQ(replyComplete(bytes), GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCompleteTest,
    ::testing::Values(
        CompleteCase{"headNotFinished", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false},
        CompleteCase{"allBodyBytes", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.70\n", true},
        CompleteCase{"bodyBytesMissing", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.7", false},
        CompleteCase{"upperCaseName", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH:\t2 \r\n\r\nab", true},
        CompleteCase{"plusSign", "HTTP/1.1 200 OK\r\ncontent-length: +2\r\n\r\nab", true},
        CompleteCase{"signsTwice", "HTTP/1.1 200 OK\r\ncontent-length: +-2\r\n\r\nab", false},
        CompleteCase{"notANumber", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nab", false},
        CompleteCase{"overflow", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nab", false},
        CompleteCase{"spaceBeforeColon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nab", false},
        CompleteCase{"firstLengthDecides", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 2\r\n\r\nab", false},
        CompleteCase{"noLength", "HTTP/1.1 200 OK\r\n\r\n203.0.113.7", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vorlane::ProxyProbe
