#pragma once
// SIGTERM, SIGINT and SIGHUP end the app the normal way (its event loop quits, the history is
// saved and the daemon it runs is stopped).
#include <QObject>
#include <QSocketNotifier>

namespace vorlane {

class QuitOnSignal final : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vorlane
