#include <gtest/gtest.h>

#include <typeinfo>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "engine/support/SerialExecutor.h"

namespace vorlane {
namespace {

// What runs one handler at a time is used as it is; a context that several threads may run
// gets a strand, and with it no two handlers at once.
TEST(SerialExecutorTest, KeepsWhatIsSerialAndWrapsTheRest) {
    asio::io_context oneThread(1);
    asio::io_context severalThreads(4);
    asio::io_context unstated;
    const asio::any_io_executor strandOfPlain = asio::make_strand(severalThreads.get_executor());
    const asio::any_io_executor strandOfAny = asio::make_strand(asio::any_io_executor(severalThreads.get_executor()));
    struct Case {
        const char* name;
        asio::any_io_executor executor;
        bool keptAsItIs;
    } cases[] = {
        {"one-thread context", oneThread.get_executor(), true},
        {"strand of a context's executor", strandOfPlain, true},
        {"strand of any executor", strandOfAny, true},
        {"context for several threads", severalThreads.get_executor(), false},
        {"context without a hint", unstated.get_executor(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto serial = serialExecutor(c.executor);
        EXPECT_EQ(serial == c.executor, c.keptAsItIs);
        const bool isStrand = serial.target_type() == typeid(asio::strand<asio::any_io_executor>) ||
                              serial.target_type() == typeid(asio::strand<asio::io_context::executor_type>);
        EXPECT_TRUE(c.keptAsItIs || isStrand);
    }
}

}  // namespace
}  // namespace vorlane
