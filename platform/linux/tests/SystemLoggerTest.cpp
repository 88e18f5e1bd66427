// The system logger's lines on standard error, and why no message can break a line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Logger.h"

namespace vorlane::platform {
namespace {

TEST(SystemLoggerTest, ControlCharactersCannotStartAnotherLine) {
    struct Row {
        const char* what;
        std::string message;
        std::string line;
    };
    const std::vector<Row> rows{
        {"plain", "engine started with 2 applications", "engine started with 2 applications"},
        {"line break", "host\nfake: line", "host\\x0Afake: line"},
        {"carriage return and tab", "a\rb\tc", "a\\x0Db\\x09c"},
        {"delete", std::string("x\x7Fy"), "x\\x7Fy"},
        {"UTF-8 stays", "Wi\u2011Fi", "Wi\u2011Fi"},
    };
    for (const auto& row : rows) EXPECT_EQ(singleLine(row.message), row.line) << row.what;
}

TEST(SystemLoggerTest, WritesOneLinePerMessageToStandardError) {
    char path[] = "/tmp/vorlane-log-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    {
        const auto logger = makeSystemLogger("engine", LogDestinations{true, false});
        logger->error("configuration from engine 9, running 10");
        logger->notice("two\nlines");
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);

    const std::regex expected(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z com\.vorlane\.app\[engine\] error: configuration from engine 9, running 10
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z com\.vorlane\.app\[engine\] notice: two\\x0Alines
)");
    EXPECT_TRUE(std::regex_match(text.str(), expected)) << text.str();
}

}  // namespace
}  // namespace vorlane::platform
