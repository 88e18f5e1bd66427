#pragma once
// The resolver configuration file (resolv.conf): its "nameserver" lines.
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform::ResolvConf {

// The addresses of the "nameserver" lines of a resolv.conf text, in order; a word that is no
// IPv4 or IPv6 address is skipped, as the system's resolver skips it. Pure: reads only the text.
std::vector<std::string> parse(std::string_view text);

// The same of the file at `path`; empty when it cannot be read.
std::vector<std::string> read(const std::string& path);

}  // namespace vorlane::platform::ResolvConf
