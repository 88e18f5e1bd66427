#include "app/model/proxies/ProxyTexts.h"

#include <QString>

#include "app/services/Texts.h"

namespace vorlane {
namespace ProxyText {

std::string networkName(ExitReport::Network network) {
    switch (network) {
        case ExitReport::Network::residential: return localized("Home network");
        case ExitReport::Network::mobile: return localized("Mobile network");
        case ExitReport::Network::business: return localized("Business network");
        case ExitReport::Network::hosting: return localized("Data center");
        case ExitReport::Network::unknown: return localized("Unknown network");
    }
    return localized("Unknown network");
}

std::string networkDetail(ExitReport::Network network) {
    switch (network) {
        case ExitReport::Network::residential:
            return localized("The address belongs to a home internet provider. Services treat it like an ordinary home connection.");
        case ExitReport::Network::mobile:
            return localized("The address belongs to a mobile carrier. Services rarely block such addresses, but they can change.");
        case ExitReport::Network::business:
            return localized("The address belongs to a company network. Services usually treat it as normal.");
        case ExitReport::Network::hosting:
            return localized("Most databases place the address in a data center. Services can tell it isn’t a home connection and may ask for an extra check. It isn’t a ban: a wrong country matters more. One database alone saying so is a weak sign.");
        case ExitReport::Network::unknown: return localized("The databases don’t agree what kind of network this is.");
    }
    return localized("The databases don’t agree what kind of network this is.");
}

std::string gradeWord(const ExitScore& score) {
    switch (score.grade()) {
        case ExitScore::Grade::clean: return localized("Clean");
        case ExitScore::Grade::good: return localized("Good");
        case ExitScore::Grade::noticeable: return localized("Noticeable");
        case ExitScore::Grade::risky: return localized("Risky");
    }
    return localized("Risky");
}

Shade networkShade(ExitReport::Network network) {
    switch (network) {
        case ExitReport::Network::residential:
        case ExitReport::Network::mobile: return Shade::accent;
        case ExitReport::Network::business: return Shade::blue;
        case ExitReport::Network::hosting: return Shade::amber;
        case ExitReport::Network::unknown: return Shade::grey;
    }
    return Shade::grey;
}

Shade scoreShade(int value) {
    switch (ExitScore::gradeOf(value)) {
        case ExitScore::Grade::clean: return Shade::lime;
        case ExitScore::Grade::good: return Shade::softLime;
        case ExitScore::Grade::noticeable: return Shade::amber;
        case ExitScore::Grade::risky: return Shade::red;
    }
    return Shade::red;
}

}  // namespace ProxyText

namespace Flag {

std::optional<std::string> emoji(std::string_view code) {
    constexpr char32_t kRegionalIndicatorOffset = 0x1F1A5;  // 'A' + offset = U+1F1E6
    const QString upper = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())).toUpper();
    const QList<uint> scalars = upper.toUcs4();
    if (scalars.size() != 2) return std::nullopt;
    std::u32string symbols;
    for (const uint scalar : scalars) {
        if (scalar < 'A' || scalar > 'Z') return std::nullopt;
        symbols.push_back(static_cast<char32_t>(scalar) + kRegionalIndicatorOffset);
    }
    return QString::fromUcs4(symbols.data(), static_cast<qsizetype>(symbols.size())).toStdString();
}

}  // namespace Flag
}  // namespace vorlane
