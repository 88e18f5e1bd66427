#pragma once
// A file read front to back through one small buffer, for readers that look a bounded number of
// bytes ahead. Reading a large file this way touches a few hundred kilobytes of memory instead
// of a copy of the whole file. A failed read looks like the end of the file: a reader that
// checks the file's syntax to its last byte sees a cut-off document.
#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

class FileWindow {
public:
    static constexpr std::size_t kCapacity = 256 * 1024;

    explicit FileWindow(std::istream& in);

    // The bytes from the cursor on, at least `count` of them (count at most kCapacity) unless
    // the file ends first; fewer or none at its end. Valid until the next call of ahead().
    std::string_view ahead(std::size_t count);
    void advance(std::size_t count) { position_ += count; }

    // Everything from the cursor to the end of the file.
    std::string rest();

private:
    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;  // the cursor in buffer_
    std::size_t end_ = 0;       // bytes of buffer_ filled
    bool ended_ = false;  // a read gave nothing: the end, or a failure that a reader sees as one

    void fill();
};

}  // namespace vorlane
