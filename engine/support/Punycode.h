#pragma once
// Conversion of domain names between their Unicode form and the ASCII form that travels on the
// wire ("xn--" labels, RFC 3492 Punycode). Pure functions; safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::Punycode {

// Labels holding non-ASCII characters are lower-cased and become "xn--" labels; ASCII labels stay
// exactly as they are. Absent when a label cannot be encoded (including text that is not UTF-8).
std::optional<std::string> toASCII(std::string_view domain);

// Labels that begin with exactly "xn--" and decode become Unicode; every other label, and every
// label that does not decode, stays as it is. Never fails.
std::string toUnicode(std::string_view domain);

// The bare Punycode string of one label (no "xn--" prefix).
std::optional<std::string> encode(std::string_view label);

// One label from its bare Punycode string; absent on malformed input, on arithmetic overflow and
// when a decoded value is no Unicode scalar.
std::optional<std::string> decode(std::string_view encoded);

}  // namespace vorlane::Punycode
