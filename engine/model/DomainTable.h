#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/TextTable.h"

namespace vorlane {

// Site domains, asked for the longest one that a host name equals or ends with after a dot.
// Made for tens of thousands of domains and lookups that mostly miss: the suffixes of a name
// are all hashed in one pass from the right, each try reads one slot, and a slot leads straight
// to its domain's text, kept back to back with the others so that the comparison reads memory
// close by.
class DomainTable {
public:
    DomainTable() = default;
    // Keeps the earliest position of each domain.
    explicit DomainTable(const std::vector<std::string_view>& domains);

    struct Match {
        std::size_t position;
        std::string_view domain;  // the table's own copy
    };
    // The longest domain that `name` (lower case, without leading or trailing dots) equals or
    // ends with after a dot.
    std::optional<Match> longestMatch(std::string_view name) const;
    // The domain that is exactly `text`.
    std::optional<Match> find(std::string_view text) const;
    bool empty() const { return table_.empty(); }

private:
    std::optional<Match> findHashed(std::string_view domain, std::uint64_t hash) const;

    TextTable table_;   // offsets of records in text_
    std::string text_;  // a record per domain: its position (4 bytes), its length (2 bytes), its text
};

}  // namespace vorlane
