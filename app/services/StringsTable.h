#pragma once
// One string table of the app: "key" = "value"; lines with /* */ and // comments, read from a
// Localizable.strings file in UTF-8.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlane {

class StringsTable {
public:
    // The table of a whole file's text; absent when the text does not follow the format.
    static std::optional<StringsTable> parse(std::string_view text);

    // The value of a key, or nullptr.
    const std::string* find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    const std::unordered_map<std::string, std::string>& entries() const { return entries_; }

private:
    std::unordered_map<std::string, std::string> entries_;
};

}  // namespace vorlane
