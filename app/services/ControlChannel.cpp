#include "app/services/ControlChannel.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "app/services/Texts.h"
#include "engine/control/ControlExchange.h"

namespace vorlane {

// One request under way: the exchange, the loop's watch of its socket and its deadline. A child
// of the channel, so that it ends with it.
class ControlChannel::Request final : public QObject {
public:
    Request(ControlChannel& channel, ControlClient::Options options, const std::string& document, double deadlineSeconds,
            std::function<void(ChannelReply)> done)
        : QObject(&channel), exchange_(std::move(options), document), done_(std::move(done)),
          notRunning_(localized("The Vorlane service isn't running")),
          notAllowed_(localized("Vorlane's service does not serve this user: reinstall it from this account")) {
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] { finish({ChannelReply::Kind::timedOut, {}, {}}); });
        const double millis = std::isfinite(deadlineSeconds) ? std::clamp(deadlineSeconds * 1000.0, 0.0, 2.0e9) : 0.0;
        deadline_.start(static_cast<int>(std::llround(millis)));
        retry_.setSingleShot(true);
        retry_.setInterval(kConnectRetryMillis);
        connect(&retry_, &QTimer::timeout, this, [this] { advance(); });
        advance();
    }

private:
    void advance() {
        if (finished_) return;
        const ControlExchange::Next next = exchange_.advance();
        switch (next) {
            case ControlExchange::Next::connect:
                retry_.start();
                return;
            case ControlExchange::Next::receive:
            case ControlExchange::Next::send:
                watch(next);
                return;
            case ControlExchange::Next::done:
                break;
        }
        if (!exchange_.error()) {
            finish({ChannelReply::Kind::reply, exchange_.takeReply(), {}});
            return;
        }
        const ControlError& error = *exchange_.error();
        switch (error.kind()) {
            case ControlError::Kind::notRunning: finish({ChannelReply::Kind::failed, {}, notRunning_}); break;
            case ControlError::Kind::notTheEngine: finish({ChannelReply::Kind::failed, {}, error.what()}); break;
            case ControlError::Kind::didNotRespond: finish({ChannelReply::Kind::timedOut, {}, {}}); break;
            case ControlError::Kind::notAllowed: finish({ChannelReply::Kind::failed, {}, notAllowed_}); break;
        }
    }

    // Watches the socket for what the exchange waits for.
    void watch(ControlExchange::Next next) {
        if (!readable_) {
            const int fd = exchange_.descriptor();
            readable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            writable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            connect(readable_.get(), &QSocketNotifier::activated, this, [this] { advance(); });
            connect(writable_.get(), &QSocketNotifier::activated, this, [this] { advance(); });
        }
        readable_->setEnabled(next == ControlExchange::Next::receive);
        writable_->setEnabled(next == ControlExchange::Next::send);
    }

    // The reply goes out from a later turn of the loop, from outside this request's own event
    // handling, so that its receiver may even end the channel.
    void finish(ChannelReply reply) {
        if (finished_) return;
        finished_ = true;
        deadline_.stop();
        retry_.stop();
        if (readable_) {
            readable_->setEnabled(false);
            writable_->setEnabled(false);
        }
        QTimer::singleShot(0, [self = QPointer<Request>(this), reply = std::move(reply)]() mutable {
            if (!self) return;  // the channel went first
            auto done = std::move(self->done_);
            self->deleteLater();
            done(std::move(reply));
        });
    }

    ControlExchange exchange_;
    std::function<void(ChannelReply)> done_;
    std::string notRunning_;
    std::string notAllowed_;
    QTimer deadline_;
    QTimer retry_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    bool finished_ = false;
};

ControlChannel::ControlChannel(TunnelControl& tunnel, QObject* parent) : QObject(parent), tunnel_(tunnel) {}

// The requests under way are children: each closes its socket without calling back.
ControlChannel::~ControlChannel() = default;

void ControlChannel::send(std::string request, double deadlineSeconds, std::function<void(ChannelReply)> done) {
    new Request(*this, ControlClient::Options{tunnel_.socketPath(), tunnel_.daemonUid()}, request, deadlineSeconds,
                std::move(done));
}

}  // namespace vorlane
