#pragma once
// The answer that refuses a DNS query: what a server says to a client it will not serve, so that
// the client's resolver gives up on it at once instead of waiting for its time-out.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/support/Bytes.h"

namespace vorlane {

// A reply with response code REFUSED that echoes the query's identifier, opcode, recursion
// desired bit and question; absent when the bytes are not a query with one readable question.
std::optional<Bytes> dnsRefusal(std::span<const std::uint8_t> query);

}  // namespace vorlane
