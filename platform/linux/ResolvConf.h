#pragma once
// The resolver configuration file (resolv.conf): its "nameserver" lines, and the time-outs of
// its "options" lines.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform::ResolvConf {

// How long the system's resolver waits for a server, and how often it tries each, read as the C
// library reads them: "timeout:" (seconds, at most 30) and "attempts:" (at most 5) of any
// "options" line, the last one winning; 5 s and 2 tries where the file says nothing.
struct Retries {
    std::chrono::milliseconds timeout{5000};
    int attempts = 2;
    friend bool operator==(const Retries&, const Retries&) = default;
};
Retries parseRetries(std::string_view text);
Retries readRetries(const std::string& path);

// The addresses of the "nameserver" lines of a resolv.conf text, in order; a word that is no
// IPv4 or IPv6 address is skipped, as the system's resolver skips it. Pure: reads only the text.
std::vector<std::string> parse(std::string_view text);

// The same of the file at `path`; empty when it cannot be read.
std::vector<std::string> read(const std::string& path);

}  // namespace vorlane::platform::ResolvConf
