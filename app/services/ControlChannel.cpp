#include "app/services/ControlChannel.h"

#include <QTimer>

namespace vorlane {

void ControlChannel::send(std::string, double, std::function<void(ChannelReply)> done) {
    // The control-socket client of the engine library takes this place when it lands.
    QTimer::singleShot(0, this, [done = std::move(done)] {
        done(ChannelReply{ChannelReply::Kind::failed, {}, "the control socket client is not built yet"});
    });
}

}  // namespace vorlane
