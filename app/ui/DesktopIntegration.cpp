#include "app/ui/DesktopIntegration.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "app/services/Texts.h"

namespace vorlane {

bool QtUrlOpener::open(const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

bool QtUrlOpener::reveal(const std::string& path) {
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(path));
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{file.toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
}

QtClipboard::QtClipboard() {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++changes_; });
}

std::optional<std::string> QtClipboard::text() const {
    const QString value = QGuiApplication::clipboard()->text();
    if (value.isNull()) return std::nullopt;
    return value.toStdString();
}

void QtClipboard::setText(const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }

std::vector<std::string> QtFileChooser::chooseApplications() {
    const QStringList picked = QFileDialog::getOpenFileNames(
        nullptr, QString::fromStdString(localized("Choose Apps")), "/usr/share/applications",
        QString::fromStdString(localized("Applications")) + " (*.desktop);;" +
            QString::fromStdString(localized("All files")) + " (*)");
    std::vector<std::string> out;
    for (const QString& path : picked) out.push_back(path.toStdString());
    return out;
}

}  // namespace vorlane
