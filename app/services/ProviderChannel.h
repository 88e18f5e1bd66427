#pragma once
// Carries one request document to the daemon and brings back its reply document, within a
// deadline. The completion runs later on the main thread.
#include <functional>
#include <optional>
#include <string>

namespace vorlane {

struct ChannelReply {
    enum class Kind { reply, timedOut, failed };
    Kind kind = Kind::failed;
    std::string data;   // the reply document (kind reply)
    std::string error;  // what failed (kind failed), in the system's words
};

class ProviderChannel {
public:
    virtual ~ProviderChannel() = default;
    virtual void send(std::string request, double deadlineSeconds, std::function<void(ChannelReply)> done) = 0;
};

}  // namespace vorlane
