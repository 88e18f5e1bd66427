#pragma once
// The desktop's settings portal for the theme's tests: a process of its own (helper/PortalHelper)
// on the test's private bus, so that nothing of the portal's side lives in the test's process
// (a type it registers there would hide what the app's side forgot to do).
#include <string>

#include <QProcess>
#include <QString>
#include <QTest>

namespace vorlane::testing {

class StandInPortal {
public:
    // On the bus at `address`, with `scheme` its first answer (1 dark, 2 light, 0 none).
    StandInPortal(const std::string& address, unsigned scheme) {
        process_.start(VORLANE_PORTAL_HELPER, {QString::fromStdString(address), QString::number(scheme)});
        ready_ = process_.waitForStarted(10000) &&
                 QTest::qWaitFor([this] { return process_.canReadLine() || process_.state() != QProcess::Running; }, 10000) &&
                 process_.readLine().trimmed() == "ready";
    }
    ~StandInPortal() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    bool ready() const { return ready_; }
    // The desktop's colour scheme changes: the portal announces it.
    void announce(unsigned scheme) {
        process_.write(QByteArray("scheme ") + QByteArray::number(scheme) + "\n");
        process_.waitForBytesWritten(5000);
    }

private:
    QProcess process_;
    bool ready_ = false;
};

}  // namespace vorlane::testing
