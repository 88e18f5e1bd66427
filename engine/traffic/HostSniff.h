#pragma once
// Learns the site of a flow from the first bytes the app sends: the server name of a TLS
// ClientHello, or the Host header of a plain HTTP/1.x request. Pure functions of the buffer:
// they never throw, never read past it, and are safe on any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::HostSniff {

using Buffer = std::span<const std::uint8_t>;

// serverName when it gives a name, else httpHost.
std::optional<std::string> host(Buffer data);
// The validated server name of a ClientHello (only the first server_name entry counts).
std::optional<std::string> serverName(Buffer data);
// The validated Host header of an HTTP/1.x request head (first 8192 bytes only).
std::optional<std::string> httpHost(Buffer data);
// The extension types of a ClientHello in order; empty when it cannot be walked.
std::vector<std::uint16_t> extensionTypes(Buffer data);
// Whether the ClientHello lists encrypted_client_hello (its visible name is then an outer one).
bool hasEncryptedClientHello(Buffer data);
// How many bytes the first TLS record still lacks (0 when complete), or absent when the
// buffer does not start with a TLS handshake record header.
std::optional<std::size_t> missingRecordBytes(Buffer data);
// Whether the buffer starts like the head of an HTTP request that httpHost reads (one of its
// methods and a space, or a beginning of them) and holds no blank line yet: its Host line may
// still be on its way.
bool isIncompleteHTTPHead(Buffer data);
// The lower-cased host without leading and trailing dots, or absent when it is empty, longer
// than 253 characters, or holds anything but ASCII letters, digits, "-", "." and "_".
std::optional<std::string> validHost(std::string_view text);

constexpr std::uint16_t kEncryptedClientHello = 0xFE0D;

}  // namespace vorlane::HostSniff
