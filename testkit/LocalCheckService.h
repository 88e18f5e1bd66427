#pragma once
// A local HTTPS server that answers for the check service and for every traced service's host,
// with a certificate from an authority the test program made at run time. Clients reach it by
// mapping those names to 127.0.0.1 (connect-to rules).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testkit/LocalWebServer.h"
#include "engine/model/ServiceCatalog.h"
#include "testkit/TestCertificates.h"

namespace vorlane::testkit {

inline constexpr const char* kCheckHost = "check.vorlane.app";

inline std::vector<std::string> traceHosts() {
    std::vector<std::string> hosts;
    for (const auto& service : ServiceCatalog::traced()) hosts.push_back(*service.traceHost);
    return hosts;
}

inline const std::string& traceHostOf(std::string_view id) {
    for (const auto& service : ServiceCatalog::builtIn())
        if (service.id == id) return *service.traceHost;
    throw std::logic_error("no such traced service");
}

class LocalCheckService {
public:
    explicit LocalCheckService(LocalWebServer::Handler handler)
        : server_(std::move(handler),
                  TlsFiles{certificates().certificateFile(), certificates().keyFile()}) {}

    LocalWebServer& server() { return server_; }
    const std::string& caFile() const { return certificates().caFile(); }

    // The check host and every trace host at this server; the hosts in `unreachable` at a port
    // where nothing listens.
    std::vector<std::string> connectTo(const std::set<std::string>& unreachable = {}) const {
        const std::string here = ":443:127.0.0.1:" + std::to_string(server_.port());
        std::vector<std::string> rules{std::string(kCheckHost) + here};
        for (const auto& host : traceHosts())
            rules.push_back(host + (unreachable.count(host) ? std::string(":443:127.0.0.1:1") : here));
        return rules;
    }

private:
    // Made once per test program: generating keys is the slow part.
    static const TestCertificates& certificates() {
        static const TestCertificates made = [] {
            auto names = traceHosts();
            names.push_back(kCheckHost);
            return TestCertificates(names);
        }();
        return made;
    }

    LocalWebServer server_;
};

}  // namespace vorlane::testkit
