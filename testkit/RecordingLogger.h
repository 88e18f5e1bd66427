#pragma once
// A logger that keeps every line for the test to read.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Logger.h"

namespace vorlane::testkit {

class RecordingLogger final : public platform::Logger {
public:
    struct Line {
        platform::LogLevel level;
        std::string message;
    };

    void write(platform::LogLevel level, std::string_view message) override {
        const std::lock_guard guard(lock_);
        lines_.push_back({level, platform::singleLine(message)});
    }

    std::vector<Line> lines() const {
        const std::lock_guard guard(lock_);
        return lines_;
    }
    // How many lines equal `message` exactly.
    std::size_t count(std::string_view message) const {
        const std::lock_guard guard(lock_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) { return line.message == message; }));
    }
    // Every line joined by line breaks.
    std::string text() const {
        const std::lock_guard guard(lock_);
        std::string all;
        for (const auto& line : lines_) all += line.message + "\n";
        return all;
    }

private:
    mutable std::mutex lock_;
    std::vector<Line> lines_;
};

}  // namespace vorlane::testkit
