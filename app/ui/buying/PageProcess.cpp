#include "app/ui/buying/PageProcess.h"

#include <QCoreApplication>

#include "platform/ProcessGroup.h"

namespace vorlane {

PageProcess::PageProcess(QObject* parent) : QProcess(parent) {
    setChildProcessModifier([starter = static_cast<std::int32_t>(QCoreApplication::applicationPid())] {
        platform::leadOwnProcessGroup(starter);
    });
    connect(this, &QProcess::started, this, [this] { group_ = processId(); });
    // Made before any other connection: the rest of the group goes as soon as the program has.
    connect(this, &QProcess::finished, this, [this] {
        platform::killProcessGroup(static_cast<std::int32_t>(group_));
        group_ = 0;
    });
}

PageProcess::~PageProcess() {
    if (state() == QProcess::NotRunning) return;
    killGroup();
    waitForFinished();
}

void PageProcess::killGroup() {
    const std::int64_t running = processId();
    platform::killProcessGroup(static_cast<std::int32_t>(running > 0 ? running : group_));
    // Also a program killed before it had made its group.
    kill();
}

}  // namespace vorlane
