// A stand-in for the desktop's settings portal, in a process of its own as the real one is: on the
// bus whose address is its first argument it owns "org.freedesktop.portal.Desktop" and answers
// Read("org.freedesktop.appearance", "color-scheme") with its scheme, wrapped in two variants as
// the portal does. Each line "scheme N" on its standard input sets the scheme and announces it
// with SettingChanged(s, s, v). It prints "ready" once it is on the bus, and ends when its input
// closes.
#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

class Portal final : public QDBusVirtualObject {
public:
    explicit Portal(QDBusConnection bus) : bus_(std::move(bus)) {}

    void announce(unsigned value) {
        scheme_ = value;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << kGroup << kKey << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        bus_.send(signal);
    }
    void setScheme(unsigned value) { scheme_ = value; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.member() == QLatin1String("Read") && args.value(0).toString() == kGroup &&
            args.value(1).toString() == kKey) {
            const QDBusVariant inner(QVariant::fromValue(scheme_));
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(inner)))));
        } else {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such setting")));
        }
        return true;
    }

private:
    QDBusConnection bus_;
    unsigned scheme_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("portal"));
    Portal portal(bus);
    if (argc > 2) portal.setScheme(QString::fromLocal8Bit(argv[2]).toUInt());
    if (!bus.registerVirtualObject(kPath, &portal) || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(got));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith("scheme ")) portal.announce(line.mid(7).toUInt());
        }
    });
    return QCoreApplication::exec();
}
