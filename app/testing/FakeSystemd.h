#pragma once
// A stand-in for systemd on a private bus: the manager's Subscribe, LoadUnit and
// GetUnitFileState, and one unit whose ActiveState and ExecMainStartTimestamp the test sets.
// Changes of the state are announced as systemd does, with PropertiesChanged on the unit.
#include <atomic>
#include <mutex>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

namespace vorlane {

class FakeSystemd final : public QDBusVirtualObject {
public:
    static constexpr const char* kUnitPath = "/org/freedesktop/systemd1/unit/vorlane_2dextension_2eservice";

    FakeSystemd(const std::string& busAddress, QString activeState)
        : name_(QStringLiteral("fake-systemd-%1").arg(++instances_)),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), name_)),
          activeState_(std::move(activeState)) {
        onBus_ = bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), this, QDBusConnection::SubPath) &&
                 bus_.registerService(QStringLiteral("org.freedesktop.systemd1"));
    }
    ~FakeSystemd() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(name_);
    }

    bool onBus() const { return onBus_; }

    // Sets the unit's state and announces it with its value.
    void setActiveState(const QString& state) {
        {
            std::lock_guard guard(lock_);
            activeState_ = state;
        }
        announce(QVariantMap{{QStringLiteral("ActiveState"), state}}, {});
    }
    // Sets the state but only names it as changed, without the value.
    void invalidateActiveState(const QString& state) {
        {
            std::lock_guard guard(lock_);
            activeState_ = state;
        }
        announce({}, {QStringLiteral("ActiveState")});
    }
    // "" answers GetUnitFileState with an error, as for a unit file that does not exist.
    void setUnitFileState(const QString& state) {
        std::lock_guard guard(lock_);
        unitFileState_ = state;
    }
    void setMainStart(quint64 microseconds) {
        std::lock_guard guard(lock_);
        mainStart_ = microseconds;
    }
    // A systemd that takes calls and never answers them.
    void stopAnswering() { answering_ = false; }

    int subscriptions() const { return subscriptions_; }
    int calls() const { return calls_; }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++calls_;
        if (!answering_) return true;
        std::lock_guard guard(lock_);
        const QString member = message.member();
        const QVariantList arguments = message.arguments();
        QDBusMessage reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
        if (message.interface() == QLatin1String("org.freedesktop.systemd1.Manager")) {
            if (member == QLatin1String("Subscribe")) {
                ++subscriptions_;
                reply = message.createReply();
            } else if (member == QLatin1String("LoadUnit") && arguments.value(0).toString() == unit()) {
                reply = message.createReply(QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kUnitPath))));
            } else if (member == QLatin1String("GetUnitFileState") && arguments.value(0).toString() == unit()) {
                reply = unitFileState_.isEmpty()
                            ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"),
                                                       QStringLiteral("No such file or directory"))
                            : message.createReply(unitFileState_);
            }
        } else if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
                   member == QLatin1String("Get") && message.path() == QLatin1String(kUnitPath)) {
            const QString interface = arguments.value(0).toString();
            const QString property = arguments.value(1).toString();
            if (interface == QLatin1String("org.freedesktop.systemd1.Unit") && property == QLatin1String("ActiveState")) {
                reply = message.createReply(QVariant::fromValue(QDBusVariant(activeState_)));
            } else if (interface == QLatin1String("org.freedesktop.systemd1.Service") &&
                       property == QLatin1String("ExecMainStartTimestamp")) {
                reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(qulonglong(mainStart_)))));
            }
        }
        connection.send(reply);
        return true;
    }

private:
    static QString unit() { return QStringLiteral("vorlane-extension.service"); }

    void announce(const QVariantMap& changed, const QStringList& invalidated) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kUnitPath),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.systemd1.Unit") << changed << invalidated;
        bus_.send(signal);
    }

    static inline std::atomic<int> instances_{0};
    QString name_;
    QDBusConnection bus_;
    bool onBus_ = false;
    std::mutex lock_;
    QString activeState_;
    QString unitFileState_ = QStringLiteral("enabled");
    quint64 mainStart_ = 0;
    std::atomic<bool> answering_{true};
    std::atomic<int> subscriptions_{0};
    std::atomic<int> calls_{0};
};

}  // namespace vorlane
