#include "app/services/AroundTrace.h"

namespace vorlane {

std::string TraceEndpoint::url() const {
    // An IPv6 address is written in brackets.
    std::string out = "https://" + (host.find(':') == std::string::npos ? host : "[" + host + "]");
    if (port != 443) out += ":" + std::to_string(port);
    return out + std::string(kPath);
}

}  // namespace vorlane
