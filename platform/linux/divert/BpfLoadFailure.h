#pragma once
// Why a BPF object did not load, in words a person can act on: which of its programs the
// kernel's verifier refused, with the verifier's last line (libbpf names an object loaded from
// memory only by its address); and libbpf's own messages, gathered instead of printed.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform {

// A program of an object that does not load on this kernel, loaded alone.
struct ProgramRefusal {
    std::string program;      // its name in the object (empty: the object itself cannot be opened)
    std::string reason;       // the verifier's last line; where the verifier said nothing, the error
    bool byVerifier = false;  // the verifier refused it (not a want of rights or memory)
    friend bool operator==(const ProgramRefusal&, const ProgramRefusal&) = default;
};

// Loads each program of `object` (an ELF object's bytes) alone, the object opened afresh with
// only that program to load, and keeps the verifier's log of each one that fails; the programs
// that do not load, in the object's order. Nothing is attached or pinned: what a load made goes
// with it.
std::vector<ProgramRefusal> refusedPrograms(std::span<const unsigned char> object);

// The reason of a load that the verifier refused among `refusals`: "the kernel refused its
// program NAME: LINE", or for several "the kernel refused its programs NAME (LINE), NAME (LINE)";
// absent when the verifier refused none.
std::optional<std::string> verifierRefusal(const std::vector<ProgramRefusal>& refusals);

// The last line of a verifier's log that speaks of the program: the statistics it closes with
// ("processed N insns", "verification time", "stack depth") left aside.
std::string verifierLastLine(std::string_view log);

// libbpf's warnings on the calling thread while this object lives, gathered instead of printed.
// Outside such an object they are dropped.
class LibbpfMessages {
public:
    LibbpfMessages();
    ~LibbpfMessages();
    LibbpfMessages(const LibbpfMessages&) = delete;
    LibbpfMessages& operator=(const LibbpfMessages&) = delete;

    // The last message but libbpf's closing one that the object did not load (which names an
    // object loaded from memory by its address); empty when there is none.
    const std::string& detail() const { return detail_; }

    void add(std::string message);  // for libbpf's print callback

private:
    std::string detail_;
    LibbpfMessages* outer_;
};

}  // namespace vorlane::platform
