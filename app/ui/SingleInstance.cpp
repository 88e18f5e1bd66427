#include "app/ui/SingleInstance.h"

#include <cstdlib>
#include <exception>
#include <filesystem>

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

#include "app/model/ModelLog.h"
#include "app/services/AppFiles.h"
#include "platform/LocalSocket.h"
#include "platform/PrivateFolder.h"

namespace vorlane {
namespace {

constexpr char kShow[] = "show\n";
constexpr char kShown[] = "shown\n";

// Whether the process at the other end of `socket` runs as this user.
bool sameUser(const QLocalSocket& socket) {
    const auto peer = platform::peerCredentials(static_cast<int>(socket.socketDescriptor()));
    return peer && peer->uid == ::geteuid();
}

// The fallback folder, with its missing parents (a new account may have no ~/.cache yet), each
// made closed to others.
std::optional<std::string> makeFallback(const std::string& folder) {
    const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    if (!parent.empty()) {
        try {
            makePrivateFolders(parent.string());
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    return platform::makePrivateFolder(folder);
}

}  // namespace

InstancePlaces InstancePlaces::fromEnvironment() {
    InstancePlaces places;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) places.runtimeFolder = runtime;
    places.fallbackFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString() + "/vorlane-instance";
    return places;
}

SingleInstance::SingleInstance(const std::string& key, const InstancePlaces& places, QObject* parent)
    : QObject(parent) {
    std::string folder;
    if (!places.runtimeFolder.empty() && !platform::privateFolderProblem(places.runtimeFolder)) {
        folder = places.runtimeFolder;
    } else if (auto problem = makeFallback(places.fallbackFolder)) {
        problem_ = "no private folder for the one-instance socket: " + *problem;
    } else {
        folder = places.fallbackFolder;
    }
    if (!folder.empty()) {
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex().left(12);
        name_ = QString::fromStdString(folder) + QStringLiteral("/vorlane-%1.sock").arg(QString::fromLatin1(digest));
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (!sameUser(*peer)) {
                peer->abort();
                peer->deleteLater();
                continue;
            }
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine() || peer->readLine() != kShow) return;
                if (onShowRequested) onShowRequested();
                peer->write(kShown);
                peer->flush();
            });
        }
    });
}

bool SingleInstance::askRunningToShow(int waitMillis) {
    if (name_.isEmpty()) return false;
    // Only this user can put a socket in the folder; whatever else is found there is no instance.
    const auto owner = platform::fileOwner(name_.toStdString());
    if (!owner) return false;
    if (*owner != ::geteuid()) {
        ModelLog::notice("the one-instance socket belongs to another user: starting");
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(waitMillis)) return false;
    if (!sameUser(socket)) {
        ModelLog::notice("the one-instance socket is held by another user's process: starting");
        return false;
    }
    socket.write(kShow);
    socket.flush();
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(waitMillis)) {
            ModelLog::notice("what listens on the one-instance socket does not answer: starting");
            return false;
        }
    }
    const bool shown = socket.readLine() == kShown;
    socket.disconnectFromServer();
    return shown;
}

bool SingleInstance::listen() {
    if (name_.isEmpty()) return false;
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(name_)) return true;
    // A socket left behind by an instance that ended without closing it, or one that does not
    // answer as an instance: the folder is this user's own, so it is replaced.
    QLocalServer::removeServer(name_);
    if (server_.listen(name_)) return true;
    problem_ = "the one-instance socket cannot be bound: " + server_.errorString().toStdString();
    return false;
}

}  // namespace vorlane
