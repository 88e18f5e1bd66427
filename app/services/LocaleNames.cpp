#include "app/services/LocaleNames.h"

#include <cmath>
#include <memory>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <QString>

#include "app/services/Texts.h"

namespace vorlane {
namespace {

icu::Locale interfaceLocale() { return icu::Locale(TextCatalog::locale().bcp47Name().toStdString().c_str()); }

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isCountryCode(std::string_view code) {
    if (code.size() != 2) return false;
    for (const char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

}  // namespace

std::string countryName(std::string_view code) {
    if (!isCountryCode(code)) return std::string(code);
    const std::string region = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())).toUpper().toStdString();
    const icu::Locale place("", region.c_str());
    icu::UnicodeString name;
    place.getDisplayCountry(interfaceLocale(), name);
    const std::string text = utf8(name);
    if (text.empty() || text == region) return std::string(code);
    return text;
}

std::string languageDisplayName(const std::string& code) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale language = icu::Locale::forLanguageTag(code, status);
    if (U_FAILURE(status) || language.isBogus()) return code;
    icu::UnicodeString name;
    language.getDisplayName(interfaceLocale(), name);
    const std::string text = utf8(name);
    if (text.empty() || text == code) return code;
    QString shown = QString::fromStdString(text);
    shown.replace(0, 1, shown.left(1).toUpper());
    return shown.toStdString();
}

std::optional<std::string> countryLanguage(std::string_view code) {
    if (!isCountryCode(code)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale likely = icu::Locale::forLanguageTag("und-" + std::string(code), status);
    if (U_FAILURE(status)) return std::nullopt;
    likely.addLikelySubtags(status);
    if (U_FAILURE(status)) return std::nullopt;
    const std::string language = likely.getLanguage();
    if (language.empty() || language == "und") return std::nullopt;
    return language;
}

std::string dollarAmount(double amount) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(interfaceLocale(), status));
    if (U_FAILURE(status) || !format) return QStringLiteral("$%1").arg(amount, 0, 'f', 2).toStdString();
    static const char16_t kDollars[] = u"USD";
    format->setCurrency(kDollars, status);
    icu::UnicodeString text;
    format->format(amount, text);
    return utf8(text);
}

std::string relativeDateText(Date date, Date now) {
    constexpr double kMinute = 60;
    constexpr double kHour = 60 * kMinute;
    constexpr double kDay = 24 * kHour;
    constexpr double kWeek = 7 * kDay;
    constexpr double kMonth = 30 * kDay;
    constexpr double kYear = 365 * kDay;
    const double offset = date - now;
    const double length = std::fabs(offset);
    struct Step {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    const Step steps[] = {{kYear, UDAT_REL_UNIT_YEAR},     {kMonth, UDAT_REL_UNIT_MONTH},
                          {kWeek, UDAT_REL_UNIT_WEEK},     {kDay, UDAT_REL_UNIT_DAY},
                          {kHour, UDAT_REL_UNIT_HOUR},     {kMinute, UDAT_REL_UNIT_MINUTE},
                          {1, UDAT_REL_UNIT_SECOND}};
    Step chosen{1, UDAT_REL_UNIT_SECOND};
    for (const auto& step : steps) {
        if (length >= step.seconds) {
            chosen = step;
            break;
        }
    }
    const double count = std::trunc(offset / chosen.seconds);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(interfaceLocale(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    formatter.format(count == 0 ? 0.0 : count, chosen.unit, text, status);
    if (U_FAILURE(status)) return {};
    return utf8(text);
}

}  // namespace vorlane
