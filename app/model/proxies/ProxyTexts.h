#pragma once
// Words and marks the proxy views share: the name and explanation of an exit's network kind,
// the word of a score's grade, the colours the views give these values (as roles that the
// views resolve to the palette), and the flag of a country code.
#include <optional>
#include <string>
#include <string_view>

#include "app/model/proxies/ExitScore.h"
#include "engine/protocol/ExitReport.h"

namespace vorlane {

// A colour by its role; the widgets turn it into a palette colour of the appearance in force.
enum class Shade { accent, blue, amber, grey, red, lime, softLime, primary, secondary, tertiary };

namespace ProxyText {

std::string networkName(ExitReport::Network network);
std::string networkDetail(ExitReport::Network network);
std::string gradeWord(const ExitScore& score);
// Home and mobile networks accent, business blue, data centres amber, unknown grey.
Shade networkShade(ExitReport::Network network);
// The fill of a score or grade chip: lime from 85, the soft lime from 65, amber from 45, red.
Shade scoreShade(int value);

}  // namespace ProxyText

namespace Flag {

// The two regional indicator symbols of a two-letter code (upper-cased first, fully and
// independently of any locale); absent unless the code is two letters A to Z.
std::optional<std::string> emoji(std::string_view code);

}  // namespace Flag
}  // namespace vorlane
