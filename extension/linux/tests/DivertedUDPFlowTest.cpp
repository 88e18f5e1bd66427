// A diverted UDP flow closed for writing sends no more replies to the app, whichever way a reply
// would go out: as a raw packet or from a bound socket.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include "extension/linux/DivertedUDPFlow.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane {
namespace {

// The app's socket on loopback, and its address.
struct AppSocket {
    platform::UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)};
    platform::SocketAddress address;

    AppSocket() : address(bound()) {}
    platform::SocketAddress bound() {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        return *platform::SocketAddress::local(fd.get());
    }
    // Datagrams waiting on the socket after a short wait.
    int waiting() {
        ::usleep(100 * 1000);
        int count = 0;
        char buffer[512];
        while (::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }
};

// A session answering on the source's thread may see the flow closed for writing while it
// answers (the provider ends it from another thread); its replies are then not sent.
TEST(DivertedUDPFlow, RepliesStopOnceTheFlowIsClosedForWriting) {
    struct Case {
        const char* name;
        bool raw;
        bool closed;
        int expectedAtTheApp;
    };
    for (const Case& c : {Case{"raw, open", true, false, 1}, Case{"raw, closed", true, true, 0},
                          Case{"socket, open", false, false, 1}, Case{"socket, closed", false, true, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.raw && ::geteuid() != 0) continue;  // raw sockets need the daemon's privilege
        asio::io_context io;
        AppSocket app;
        auto raw = c.raw ? std::make_shared<const platform::RawDatagramSender>(0) : nullptr;
        auto flow = std::make_shared<DivertedUDPFlow>(io.get_executor(), app.address, FlowMetadata{}, 0, [] {},
                                                      DivertedUDPFlow::PassOn{}, raw);
        ASSERT_TRUE(flow->openReceiving([&](DatagramBatch) {
            if (c.closed) flow->closeWrite(nullptr);
            return DatagramBatch{{Bytes{1, 2, 3}}, {HostEndpoint{"127.0.0.1", "5353"}}};
        }));
        flow->deliver(Bytes{7}, *platform::SocketAddress::make("127.0.0.1", 5353));
        io.poll();
        EXPECT_EQ(app.waiting(), c.expectedAtTheApp);
        flow->closeRead(nullptr);
        flow->closeWrite(nullptr);
        io.poll();
    }
}

}  // namespace
}  // namespace vorlane
