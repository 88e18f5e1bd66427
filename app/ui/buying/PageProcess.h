#pragma once
// The seller page's program as a process: it leads a process group of its own, which the
// engine's processes it starts, and any helper one of them forks, belong to. Whatever of the
// group is left once the program has ended is killed then; killing the program kills the whole
// group; and the object going while the program runs kills the group too. The kernel kills the
// program should the app end without a word (unless a launcher changed its user). Nothing it
// started outlives the page, even what inherited the app's output and would hold it open.
#include <cstdint>

#include <QProcess>

namespace vorlane {

class PageProcess final : public QProcess {
    Q_OBJECT
public:
    explicit PageProcess(QObject* parent = nullptr);
    ~PageProcess() override;

    // Kills the program and everything left in its group.
    void killGroup();

private:
    std::int64_t group_ = 0;  // the group's id (the program's process id) from its start to its end
};

}  // namespace vorlane
