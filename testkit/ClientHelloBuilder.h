#pragma once
// Builds TLS ClientHello records for sniffing tests, and edits real ones.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/support/Bytes.h"

namespace vorlane::testing {

inline void put16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The data of a server_name extension with one entry.
inline Bytes serverNameData(const std::string& name, std::uint8_t nameType = 0) {
    Bytes out;
    put16(out, name.size() + 3);
    out.push_back(nameType);
    put16(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

using Extension = std::pair<std::uint16_t, Bytes>;

inline Bytes clientHello(const std::vector<Extension>& extensions, std::size_t sessionIDSize = 32) {
    Bytes body = {0x03, 0x03};
    body.insert(body.end(), 32, 0x5A);  // random
    body.push_back(static_cast<std::uint8_t>(sessionIDSize));
    body.insert(body.end(), sessionIDSize, 0x11);
    put16(body, 4);
    for (std::uint8_t b : {0x13, 0x01, 0x13, 0x02}) body.push_back(b);
    body.push_back(1);  // compression methods: null
    body.push_back(0);
    Bytes all;
    for (const auto& [type, data] : extensions) {
        put16(all, type);
        put16(all, data.size());
        all.insert(all.end(), data.begin(), data.end());
    }
    put16(body, all.size());
    body.insert(body.end(), all.begin(), all.end());
    Bytes record = {22, 3, 1};
    put16(record, body.size() + 4);
    record.push_back(1);
    record.push_back(static_cast<std::uint8_t>(body.size() >> 16));
    put16(record, body.size() & 0xFFFF);
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// Appends one extension to a complete single-record ClientHello, fixing the three lengths.
inline Bytes withExtension(Bytes hello, std::uint16_t type, const Bytes& data) {
    std::size_t p = 44 + hello.at(43);
    p += 2 + (hello.at(p) << 8 | hello.at(p + 1));
    p += 1 + hello.at(p);
    const std::size_t extensionsLength = static_cast<std::size_t>(hello.at(p) << 8 | hello.at(p + 1));
    Bytes added;
    put16(added, type);
    put16(added, data.size());
    added.insert(added.end(), data.begin(), data.end());
    auto set16 = [&hello](std::size_t at, std::size_t value) {
        hello[at] = static_cast<std::uint8_t>(value >> 8);
        hello[at + 1] = static_cast<std::uint8_t>(value);
    };
    set16(p, extensionsLength + added.size());
    const std::size_t end = p + 2 + extensionsLength;
    hello.insert(hello.begin() + static_cast<long>(end), added.begin(), added.end());
    set16(3, hello.size() - 5);
    const std::size_t handshake = hello.size() - 9;
    hello[6] = static_cast<std::uint8_t>(handshake >> 16);
    set16(7, handshake & 0xFFFF);
    return hello;
}

}  // namespace vorlane::testing
