#pragma once
// Provider messages over the daemon's control socket, driven by the main thread's event loop:
// each request is a non-blocking connection of its own (the engine's control exchange: the
// daemon's uid checked before anything is sent) whose socket the loop watches, with its own
// deadline, so a slow check never holds up a status poll and nothing waits. The reply comes back
// on a later turn of the loop. Requests still under way when the channel goes end with it,
// without calling back.
#include <QObject>

#include "app/services/ProviderChannel.h"
#include "app/services/TunnelControl.h"

namespace vorlane {

class ControlChannel final : public QObject, public ProviderChannel {
    Q_OBJECT
public:
    // While the daemon's queue of connections is full, a connection is tried again this often.
    static constexpr int kConnectRetryMillis = 10;

    explicit ControlChannel(TunnelControl& tunnel, QObject* parent = nullptr);
    ~ControlChannel() override;

    void send(std::string request, double deadlineSeconds, std::function<void(ChannelReply)> done) override;

private:
    class Request;

    TunnelControl& tunnel_;
};

}  // namespace vorlane
