#pragma once
// One open flow served by the provider (a DNS relay, a sniffing relay or a byte relay), as the
// provider's session registry holds it.
#include <optional>

#include "engine/model/RuleError.h"

namespace vorlane {

class ProxyFlowSession {
public:
    virtual ~ProxyFlowSession() = default;
    // Closes both directions of the flow; the app sees the error's text, or a plain close.
    virtual void close(const std::optional<RuleError>& error) = 0;
    // Whether the session has waited too long without traffic; `now` is seconds of uptime.
    virtual bool isIdle(double now) const = 0;
};

}  // namespace vorlane
