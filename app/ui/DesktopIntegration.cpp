#include "app/ui/DesktopIntegration.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "app/services/Texts.h"

namespace vorlane {

bool QtUrlOpener::open(const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

QtUrlOpener::QtUrlOpener(QDBusConnection bus, int showItemsTimeoutMillis)
    : bus_(std::move(bus)), timeoutMillis_(showItemsTimeoutMillis) {}

bool QtUrlOpener::reveal(const std::string& path) {
    const QString file = QString::fromStdString(path);
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    if (!bus_->isConnected()) return QDesktopServices::openUrl(folder);
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, timeoutMillis_), &calls_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &calls_, [watcher, folder] {
        watcher->deleteLater();
        if (watcher->isError()) QDesktopServices::openUrl(folder);
    });
    return true;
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
