#pragma once
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlane {

// Texts to numbers (positions in something the caller keeps), for lookups that mostly miss
// and must stay cheap when there are tens of thousands of texts: a try reads one 8-byte slot of
// a flat, open-addressed array (a fingerprint of the text's hash beside the number) and asks
// the caller to compare the text only when the fingerprints agree. The caller hashes, with
// `step` over each byte and `finish`, so that one pass over a name can give the hashes of all
// its prefixes or suffixes.
class TextTable {
public:
    static constexpr std::uint64_t kStart = 0xcbf29ce484222325ULL;  // FNV-1a offset basis

    static constexpr std::uint64_t step(std::uint64_t state, char c) {
        return (state ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;  // FNV-1a prime
    }
    // Mixes every bit into every bit (the finaliser of MurmurHash3): the slot comes from the
    // low bits, the fingerprint from the high ones.
    static constexpr std::uint64_t finish(std::uint64_t state) {
        state ^= state >> 33;
        state *= 0xff51afd7ed558ccdULL;
        state ^= state >> 33;
        state *= 0xc4ceb9fe1a85ec53ULL;
        return state ^ (state >> 33);
    }

    TextTable() = default;
    // Room for `count` texts, at most half of the slots taken.
    explicit TextTable(std::size_t count) : slots_(count ? std::bit_ceil(count * 2) : 0) {}

    // Adds `number` under `hash` unless a number for which `same` holds is there already;
    // returns that earlier number, or `number`. At most the `count` given at construction.
    template <class Same>
    std::uint32_t insert(std::uint64_t hash, std::uint32_t number, Same same) {
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            Slot& slot = slots_[at];
            if (slot.taken == 0) {
                slot = Slot{fingerprint(hash), number + 1};
                return number;
            }
            if (slot.fingerprint == fingerprint(hash) && same(slot.taken - 1)) return slot.taken - 1;
        }
    }

    // The number under `hash` for which `same` holds.
    template <class Same>
    std::optional<std::uint32_t> find(std::uint64_t hash, Same same) const {
        if (slots_.empty()) return std::nullopt;
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            const Slot& slot = slots_[at];
            if (slot.taken == 0) return std::nullopt;
            if (slot.fingerprint == fingerprint(hash) && same(slot.taken - 1)) return slot.taken - 1;
        }
    }

    bool empty() const { return slots_.empty(); }

private:
    struct Slot {
        std::uint32_t fingerprint = 0;
        std::uint32_t taken = 0;  // number + 1; 0 marks an empty slot
    };

    static std::uint32_t fingerprint(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    std::size_t mask() const { return slots_.size() - 1; }

    std::vector<Slot> slots_;
};

}  // namespace vorlane
