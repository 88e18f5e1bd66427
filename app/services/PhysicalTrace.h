#pragma once
// The trace around the VPN on Linux: the physical interface comes from the engine's monitor of
// the network paths (rtnetlink), the endpoint's name is resolved by the engine's direct resolver
// over that interface with the interface's own name servers, and one TLS connection bound to the
// interface (SO_BINDTODEVICE) asks for the trace page with the endpoint's name as SNI, its
// certificate checked against the system's authorities (or the endpoint's own) and the host
// name. An answer that cannot be verified is no answer.
//
// Everything runs on a worker thread of its own with its own event loop; the answer is handed to
// the main thread. One probe is bounded by a time limit (8 s) and a body limit (64,000 bytes, the
// read that passes it ends the exchange).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "app/services/AroundTrace.h"

namespace vorlane {

namespace platform {
class DNSConfiguration;
class PathMonitor;
}  // namespace platform

class PhysicalTrace final : public QObject, public AroundTrace {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds timeLimit{8000};
        std::size_t bodyLimit = 64000;
        std::size_t readSize = 16384;
        // Name servers asked over the interface when it names none of its own.
        std::vector<std::string> fallbackDNS{"1.1.1.1", "8.8.8.8"};
        std::uint16_t dnsPort = 53;
    };

    // Over the machine's own path monitor and DNS configuration.
    explicit PhysicalTrace(QObject* parent = nullptr);
    // Over the given ones, which must outlive this object (tests).
    PhysicalTrace(platform::PathMonitor& monitor, const platform::DNSConfiguration& dns, Options options,
                  QObject* parent = nullptr);
    ~PhysicalTrace() override;

    void ask(const TraceEndpoint& endpoint, Done done) override;

    // The trace page of an HTTP answer: the text between the end of its head and the next empty
    // line (or the end); absent when the text has no empty line. The status is not looked at.
    static std::optional<std::string> pageOf(std::string_view response);

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace vorlane
