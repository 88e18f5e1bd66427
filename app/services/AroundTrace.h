#pragma once
// What the internet sees of this computer around an active VPN: the trace page of a public
// endpoint, asked over the physical interface (wired or Wi-Fi) with the interface's own name
// servers, never through the VPN or the system's resolver.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// The endpoint both roads of the trace ask: a host that serves the trace page over HTTPS. Its
// certificate must be valid for the host and signed by an authority the system trusts (or the
// one named here). The default is the content-delivery network's own public host, so looking at
// the exit never contacts Vorlane's web service.
struct TraceEndpoint {
    static constexpr std::string_view kPath = "/cdn-cgi/trace";
    static constexpr std::string_view kDefaultHost = "www.cloudflare.com";

    std::string host = std::string(kDefaultHost);
    std::uint16_t port = 443;
    // A PEM file of the authorities trusted instead of the system's (tests, private setups).
    std::optional<std::string> authorityFile;

    // "https://host[:port]/cdn-cgi/trace" (the port only when it is not 443).
    std::string url() const;
    friend bool operator==(const TraceEndpoint&, const TraceEndpoint&) = default;
};

class AroundTrace {
public:
    // The answer's body, or absent: no physical interface, the name or the connection failed,
    // the certificate was not valid for the host, or nothing ended the exchange in time.
    using Done = std::function<void(std::optional<std::string> body)>;

    virtual ~AroundTrace() = default;
    // Returns at once; `done` runs later on the main thread, exactly once.
    virtual void ask(const TraceEndpoint& endpoint, Done done) = 0;
};

}  // namespace vorlane
