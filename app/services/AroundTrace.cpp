#include "app/services/AroundTrace.h"

namespace vorlane {

std::string TraceEndpoint::url() const {
    // An IPv6 address is written in brackets. Appended piece by piece: GCC 12 at -O3 takes the
    // concatenation of temporaries here for an overlapping copy (-Wrestrict).
    const bool bracketed = host.find(':') != std::string::npos;
    std::string out = "https://";
    if (bracketed) out += '[';
    out += host;
    if (bracketed) out += ']';
    if (port != 443) {
        out += ':';
        out += std::to_string(port);
    }
    out += kPath;
    return out;
}

}  // namespace vorlane
