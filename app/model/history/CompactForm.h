#pragma once
// The pieces of one bucket as HistoryFile::encode writes it and CompactHistory reads it back:
//   "<minute>":{"activity":{"minute":M,"bytes":B,"opened":O,"refused":R,"blocked":K},
//              "mode":"<mode>","proxyDown":b,"paused":b}
// (without the line break).
#include <cstddef>
#include <string_view>

namespace vorlane::HistoryFile::CompactForm {

inline constexpr std::string_view kStart = R"({"minutes":[)";
inline constexpr std::string_view kActivity = R"(:{"activity":{"minute":)";
inline constexpr std::string_view kBytes = R"(,"bytes":)";
inline constexpr std::string_view kOpened = R"(,"opened":)";
inline constexpr std::string_view kRefused = R"(,"refused":)";
inline constexpr std::string_view kBlocked = R"(,"blocked":)";
inline constexpr std::string_view kMode = R"(},"mode":)";
inline constexpr std::string_view kProxyDown = R"(,"proxyDown":)";
inline constexpr std::string_view kPaused = R"(,"paused":)";
inline constexpr std::string_view kEnd = "}";
inline constexpr std::string_view kJournal = R"(],"journal":)";
inline constexpr std::string_view kIncidents = R"(,"incidents":)";

// More than the longest bucket or identifier, every integer at its longest.
inline constexpr std::size_t kLongestElement = 512;

}  // namespace vorlane::HistoryFile::CompactForm
