#pragma once
// Sees every file opened in one folder, at the moment of opening: the kernel holds each open
// until the watch has looked at the file (fanotify permission events), so the mode a file had
// when it was created cannot be changed before it is recorded. Needs root.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::testsupport {

class FileOpenWatch {
public:
    struct Opened {
        std::string name;  // file name within the folder, as opened
        mode_t mode = 0;   // permission bits at the open
    };

    // Why the machine cannot watch opens, or none.
    static std::optional<std::string> unavailableReason() {
        const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd < 0) return std::string("fanotify: ") + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }

    explicit FileOpenWatch(const std::string& folder)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE)) {
        if (fd_ < 0 ||
            ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0)
            throw std::runtime_error(std::string("cannot watch ") + folder + ": " + std::strerror(errno));
        thread_ = std::thread([this] { run(); });
    }
    ~FileOpenWatch() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);  // lets any open still held go on
    }
    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    std::vector<Opened> opened() const {
        const std::lock_guard guard(lock_);
        return opened_;
    }

private:
    void run() {
        alignas(fanotify_event_metadata) char buffer[8192];
        while (!stopping_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = nextEvent(event, left)) {
                if (event->fd < 0) continue;
                record(event->fd);
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)::write(fd_, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    // FAN_EVENT_NEXT, without the macro's C cast from char*, which clang takes for a cast that
    // raises the alignment: the kernel pads each event to the metadata's alignment.
    static fanotify_event_metadata* nextEvent(fanotify_event_metadata* event, ssize_t& left) {
        left -= event->event_len;
        return reinterpret_cast<fanotify_event_metadata*>(reinterpret_cast<char*>(event) + event->event_len);
    }

    void record(int fd) {
        struct stat info{};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
        std::error_code error;
        const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        const std::lock_guard guard(lock_);
        opened_.push_back({path.filename().string(), info.st_mode & 07777});
    }

    int fd_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Opened> opened_;
};

}  // namespace vorlane::testsupport
