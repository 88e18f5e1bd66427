#pragma once
// Whether the desktop prefers a dark look: the "color-scheme" of "org.freedesktop.appearance",
// read from the settings portal over the session bus without waiting (1 asks for dark, 2 for
// light, 0 for no preference), and followed as the portal reports changes.
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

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

    // Whether the portal's announcements of changes reach this object (false without a bus, or
    // when the bus refused the subscription, whose reason `problem` then gives).
    bool following() const { return following_; }
    const std::string& problem() const { return problem_; }

signals:
    void changed();

private slots:
    // SettingChanged(s group, s key, v value), taken as the whole message: a slot with the
    // value's own type would need that type registered before the subscription is made.
    void settingChanged(const QDBusMessage& message);

private:
    void take(std::optional<bool> dark);

    QDBusConnection bus_;
    std::optional<bool> prefersDark_;
    bool following_ = false;
    std::string problem_;
};

}  // namespace vorlane
