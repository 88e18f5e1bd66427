#include "app/services/DesktopColorScheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vorlane {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr unsigned kPrefersDark = 1;
constexpr unsigned kPrefersLight = 2;

// The number inside a value that may come wrapped in one or two variants.
std::optional<unsigned> schemeNumber(QVariant value) {
    for (int depth = 0; depth < 3; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            QDBusVariant inner;
            value.value<QDBusArgument>() >> inner;
            value = inner.variant();
            continue;
        }
        break;
    }
    bool ok = false;
    const unsigned number = value.toUInt(&ok);
    return ok ? std::optional<unsigned>(number) : std::nullopt;
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    following_ = bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                              SLOT(settingChanged(QDBusMessage)));
    if (!following_) problem_ = bus_.lastError().message().toStdString();
}

std::optional<bool> DesktopColorScheme::darkFromScheme(unsigned scheme) {
    if (scheme == kPrefersDark) return true;
    if (scheme == kPrefersLight) return false;
    return std::nullopt;
}

void DesktopColorScheme::request() {
    if (!bus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        const auto number = schemeNumber(reply.arguments().constFirst());
        take(number ? darkFromScheme(*number) : std::nullopt);
    });
}

void DesktopColorScheme::settingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || arguments[0].toString() != kGroup || arguments[1].toString() != kKey) return;
    const auto number = schemeNumber(arguments[2]);
    take(number ? darkFromScheme(*number) : std::nullopt);
}

void DesktopColorScheme::take(std::optional<bool> dark) {
    if (dark == prefersDark_) return;
    prefersDark_ = dark;
    emit changed();
}

}  // namespace vorlane
