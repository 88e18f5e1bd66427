#include "app/services/BackgroundFileWrites.h"

namespace vorlane {

BackgroundFileWrites::BackgroundFileWrites(QObject* parent) : QObject(parent) {}

void BackgroundFileWrites::write(FileWrite write) {
    std::string path = write.path;
    writes_.postLatest(std::move(path), [write = std::move(write)]() -> std::function<void()> {
        auto error = performFileWrite(write);
        if (!write.done) return {};
        return [done = write.done, error = std::move(error)] { done(error); };
    });
}

void BackgroundFileWrites::flush() { writes_.flush(); }

}  // namespace vorlane
