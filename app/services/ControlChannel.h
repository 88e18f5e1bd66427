#pragma once
// The provider messages carried over the daemon's control socket, one request per connection,
// on a worker thread; the reply comes back on the main thread.
#include <QObject>

#include "app/services/ProviderChannel.h"
#include "app/services/TunnelControl.h"

namespace vorlane {

class ControlChannel final : public QObject, public ProviderChannel {
    Q_OBJECT
public:
    explicit ControlChannel(TunnelControl& tunnel, QObject* parent = nullptr) : QObject(parent), tunnel_(tunnel) {}
    void send(std::string request, double deadlineSeconds, std::function<void(ChannelReply)> done) override;

private:
    TunnelControl& tunnel_;
};

}  // namespace vorlane
