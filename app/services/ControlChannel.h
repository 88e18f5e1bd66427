#pragma once
// Provider messages over the daemon's control socket (the engine's control client: one request
// per connection, the daemon's uid checked before anything is sent). Each request runs on a
// thread of its own, so a slow check never holds up a status poll; the reply comes back on the
// main thread.
#include <memory>
#include <mutex>

#include <QObject>

#include "app/services/ProviderChannel.h"
#include "app/services/TunnelControl.h"

namespace vorlane {

class ControlChannel final : public QObject, public ProviderChannel {
    Q_OBJECT
public:
    explicit ControlChannel(TunnelControl& tunnel, QObject* parent = nullptr);
    ~ControlChannel() override;

    void send(std::string request, double deadlineSeconds, std::function<void(ChannelReply)> done) override;

private:
    // Where finished requests hand their reply; emptied when the channel goes, so that a request
    // still running then posts nothing.
    struct Mailbox {
        std::mutex lock;
        QObject* receiver = nullptr;
    };

    TunnelControl& tunnel_;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
};

}  // namespace vorlane
