#pragma once
// One app per user and settings folder: the first launch listens on a local socket; a later
// launch asks it to show its window and ends.
#include <functional>
#include <string>

#include <QLocalServer>
#include <QObject>

namespace vorlane {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // `key` tells instances apart (the user and the settings folder).
    explicit SingleInstance(const std::string& key, QObject* parent = nullptr);

    // True when another instance was asked to show itself (this one should end); false when
    // this is the first instance, which then listens.
    bool askRunningToShow(int waitMillis = 2000);
    bool listen();

    std::function<void()> onShowRequested;
    const QString& serverName() const { return name_; }

private:
    QString name_;
    QLocalServer server_;
};

}  // namespace vorlane
