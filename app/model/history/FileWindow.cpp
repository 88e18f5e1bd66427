#include "app/model/history/FileWindow.h"

#include <cstring>

namespace vorlane {

FileWindow::FileWindow(std::istream& in) : in_(in), buffer_(kCapacity) {}

std::string_view FileWindow::ahead(std::size_t count) {
    if (end_ - position_ < count && !ended_) fill();
    return {buffer_.data() + position_, end_ - position_};
}

void FileWindow::fill() {
    // Keeps the unread bytes, moved to the front, and reads behind them.
    const std::size_t kept = end_ - position_;
    std::memmove(buffer_.data(), buffer_.data() + position_, kept);
    position_ = 0;
    end_ = kept;
    while (end_ < buffer_.size() && !ended_) {
        const auto got = in_.rdbuf()->sgetn(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
        if (got <= 0) ended_ = true;
        else end_ += static_cast<std::size_t>(got);
    }
}

std::string FileWindow::rest() {
    std::string out(buffer_.data() + position_, end_ - position_);
    position_ = end_;
    while (!ended_) {
        fill();
        out.append(buffer_.data() + position_, end_ - position_);
        position_ = end_;
    }
    return out;
}

}  // namespace vorlane
