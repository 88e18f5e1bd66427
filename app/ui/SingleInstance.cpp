#include "app/ui/SingleInstance.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <unistd.h>

namespace vorlane {
namespace {
constexpr char kShow[] = "show\n";
}

SingleInstance::SingleInstance(const std::string& key, QObject* parent) : QObject(parent) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex().left(12);
    name_ = QStringLiteral("vorlane-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->canReadLine() && peer->readLine() == kShow && onShowRequested) onShowRequested();
            });
        }
    });
}

bool SingleInstance::askRunningToShow(int waitMillis) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(waitMillis)) return false;
    socket.write(kShow);
    socket.waitForBytesWritten(waitMillis);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(name_)) return true;
    // A socket left behind by an instance that ended without closing it.
    QLocalServer::removeServer(name_);
    return server_.listen(name_);
}

}  // namespace vorlane
