#pragma once
// Whether the desktop prefers a dark look: the "color-scheme" of "org.freedesktop.appearance",
// read from the settings portal over the session bus without waiting (1 asks for dark, 2 for
// light, 0 for no preference), and followed as the portal reports changes.
#include <optional>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

class QDBusMessage;

namespace vorlane {

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    explicit DesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Asks the portal again; `changed` follows when the answer differs from the last one.
    void request();
    // The last answer: absent before one came, without a portal, or with no preference.
    std::optional<bool> prefersDark() const { return prefersDark_; }

    // What a portal's "color-scheme" value means (absent: no preference).
    static std::optional<bool> darkFromScheme(unsigned scheme);

signals:
    void changed();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void take(std::optional<bool> dark);

    QDBusConnection bus_;
    std::optional<bool> prefersDark_;
};

}  // namespace vorlane
