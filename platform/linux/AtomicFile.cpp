#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/SecureRandom.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {
namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string temporaryPathFor(const std::string& path) {
    std::uint64_t suffix = 0;
    secureRandomBytes(&suffix, sizeof suffix);
    return path + ".tmp-" + std::to_string(suffix);
}

// Closes the descriptor and removes the temporary file unless the write was committed.
struct TemporaryFile {
    std::string path;
    UniqueFd fd;
    bool committed = false;
    ~TemporaryFile() {
        fd.reset();
        if (!committed) ::unlink(path.c_str());
    }
};

void writeAll(const TemporaryFile& file, std::string_view contents) {
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(file.fd.get(), data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno("write " + file.path);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode, Durability durability) {
    writeFileAtomically(path, [contents](const ContentsSink& write) { write(contents); }, mode, durability);
}

void writeFileAtomically(const std::string& path, const std::function<void(const ContentsSink&)>& produce, mode_t mode,
                         Durability durability) {
    TemporaryFile file{temporaryPathFor(path), UniqueFd(), false};
    file.fd.reset(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.fd) {
        file.committed = true;  // nothing was created
        throwErrno("create " + file.path);
    }
    // The umask may have narrowed the mode; it may never widen it, but make it exact.
    if (::fchmod(file.fd.get(), mode) != 0) throwErrno("chmod " + file.path);
    off_t written = 0;
    produce([&](std::string_view piece) {
        writeAll(file, piece);
        // Sets the disk to work on this piece while the next one is made, so that the flush
        // below waits for little more than the last one.
        if (durability == Durability::synced && !piece.empty())
            ::sync_file_range(file.fd.get(), written, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
        written += static_cast<off_t>(piece.size());
    });
    if (durability == Durability::synced && ::fsync(file.fd.get()) != 0) throwErrno("fsync " + file.path);
    // A failed close may have lost written data: report it (the descriptor is gone either way).
    if (::close(file.fd.release()) != 0) throwErrno("close " + file.path);
    if (::rename(file.path.c_str(), path.c_str()) != 0) throwErrno("rename " + path);
    file.committed = true;
    if (durability == Durability::unsynced) return;
    // Make the rename itself durable; a failure here loses nothing already written.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd) ::fsync(dirFd.get());
}

namespace {

std::string readAll(const UniqueFd& fd, const std::string& path) {
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("read " + path);
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    return contents;
}

}  // namespace

std::string readFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwErrno("open " + path);
    return readAll(fd, path);
}

std::string readRegularFile(const std::string& path) {
    // Opening a FIFO without O_NONBLOCK waits for a writer; with it, the open returns and the
    // type is told before anything is read.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) throwErrno("open " + path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwErrno("inspect " + path);
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        throwErrno("not a regular file: " + path);
    }
    return readAll(fd, path);
}

}  // namespace vorlane::platform
