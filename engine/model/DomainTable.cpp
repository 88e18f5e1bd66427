#include "engine/model/DomainTable.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace vorlane {
namespace {

constexpr std::size_t kLengthAt = sizeof(std::uint32_t);
constexpr std::size_t kTextAt = kLengthAt + sizeof(std::uint16_t);
// Names with more labels than this are looked up one suffix at a time.
constexpr std::size_t kSuffixesHashedTogether = 16;

std::uint64_t hashFromRight(std::string_view text) {
    std::uint64_t state = TextTable::kStart;
    for (auto c = text.rbegin(); c != text.rend(); ++c) state = TextTable::step(state, *c);
    return TextTable::finish(state);
}

template <class T>
T readAt(const std::string& text, std::size_t offset) {
    T value;
    std::memcpy(&value, text.data() + offset, sizeof value);
    return value;
}

template <class T>
void append(std::string& text, T value) {
    text.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

DomainTable::DomainTable(const std::vector<std::string_view>& domains) : table_(domains.size()) {
    for (std::size_t position = 0; position < domains.size(); ++position) {
        const std::string_view domain = domains[position];
        if (domain.size() > UINT16_MAX || text_.size() + kTextAt + domain.size() > UINT32_MAX)
            throw std::length_error("site domains too long to index");
        const auto offset = static_cast<std::uint32_t>(text_.size());
        const auto kept = table_.insert(hashFromRight(domain), offset, [&](std::uint32_t earlier) {
            return std::string_view(text_).substr(earlier + kTextAt, readAt<std::uint16_t>(text_, earlier + kLengthAt)) == domain;
        });
        if (kept != offset) continue;
        append(text_, static_cast<std::uint32_t>(position));
        append(text_, static_cast<std::uint16_t>(domain.size()));
        text_.append(domain);
    }
}

std::optional<DomainTable::Match> DomainTable::findHashed(std::string_view domain, std::uint64_t hash) const {
    const auto offset = table_.find(hash, [&](std::uint32_t record) {
        return readAt<std::uint16_t>(text_, record + kLengthAt) == domain.size() &&
               std::memcmp(text_.data() + record + kTextAt, domain.data(), domain.size()) == 0;
    });
    if (!offset) return std::nullopt;
    return Match{readAt<std::uint32_t>(text_, *offset), std::string_view(text_).substr(*offset + kTextAt, domain.size())};
}

std::optional<DomainTable::Match> DomainTable::find(std::string_view text) const {
    if (table_.empty()) return std::nullopt;
    return findHashed(text, hashFromRight(text));
}

std::optional<DomainTable::Match> DomainTable::longestMatch(std::string_view name) const {
    if (table_.empty()) return std::nullopt;
    // The whole name and what follows each ".", hashed from the right: shortest first. Suffixes
    // of one name that are longer in bytes are longer in characters too.
    struct Suffix {
        std::size_t start;
        std::uint64_t hash;
    };
    std::array<Suffix, kSuffixesHashedTogether> suffixes;
    std::size_t count = 0;
    std::uint64_t state = TextTable::kStart;
    for (std::size_t i = name.size(); i-- > 0;) {
        state = TextTable::step(state, name[i]);
        if (i > 0 && name[i - 1] != '.') continue;
        if (count == suffixes.size()) {
            // Many labels: longest first, one suffix at a time.
            for (std::size_t start = 0;; start = name.find('.', start) + 1) {
                if (auto found = findHashed(name.substr(start), hashFromRight(name.substr(start)))) return found;
                if (name.find('.', start) == std::string_view::npos) return std::nullopt;
            }
        }
        suffixes[count++] = Suffix{i, TextTable::finish(state)};
    }
    if (name.empty()) return find(name);
    while (count-- > 0)
        if (auto found = findHashed(name.substr(suffixes[count].start), suffixes[count].hash)) return found;
    return std::nullopt;
}

}  // namespace vorlane
