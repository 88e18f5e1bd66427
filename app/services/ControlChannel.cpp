#include "app/services/ControlChannel.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "app/services/Texts.h"
#include "engine/control/ControlClient.h"

namespace vorlane {

ControlChannel::ControlChannel(TunnelControl& tunnel, QObject* parent) : QObject(parent), tunnel_(tunnel) {
    mailbox_->receiver = this;
}

ControlChannel::~ControlChannel() {
    std::lock_guard guard(mailbox_->lock);
    mailbox_->receiver = nullptr;
}

void ControlChannel::send(std::string request, double deadlineSeconds, std::function<void(ChannelReply)> done) {
    const ControlClient client(ControlClient::Options{tunnel_.socketPath(), tunnel_.daemonUid()});
    const auto deadline = std::chrono::milliseconds(static_cast<long long>(std::llround(deadlineSeconds * 1000)));
    const std::string notRunning = localized("Network extension isn't running");
    std::thread([client, deadline, notRunning, request = std::move(request), done = std::move(done),
                 mailbox = mailbox_]() mutable {
        ChannelReply reply;
        try {
            reply = ChannelReply{ChannelReply::Kind::reply, client.exchange(request, deadline), {}};
        } catch (const ControlError& error) {
            switch (error.kind()) {
                case ControlError::Kind::notRunning: reply = {ChannelReply::Kind::failed, {}, notRunning}; break;
                case ControlError::Kind::notTheEngine: reply = {ChannelReply::Kind::failed, {}, error.what()}; break;
                case ControlError::Kind::didNotRespond: reply = {ChannelReply::Kind::timedOut, {}, {}}; break;
            }
        } catch (const std::exception& error) {
            reply = {ChannelReply::Kind::failed, {}, error.what()};
        }
        std::lock_guard guard(mailbox->lock);
        if (!mailbox->receiver) return;
        QMetaObject::invokeMethod(
            mailbox->receiver, [done = std::move(done), reply = std::move(reply)] { done(reply); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace vorlane
