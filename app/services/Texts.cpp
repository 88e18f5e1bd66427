#include "app/services/Texts.h"

#include <algorithm>
#include <mutex>

#include <QString>
#include <QStringList>

namespace vorlane {
namespace {

struct Catalog {
    std::mutex lock;
    std::shared_ptr<const StringsTable> table;
    QLocale locale = QLocale::system();
};

Catalog& catalog() {
    static Catalog instance;
    return instance;
}

std::string formatArgument(const TextArg& arg, const QLocale& locale) {
    if (const auto* text = std::get_if<std::string>(&arg.value())) return *text;
    // Counts and codes, written in the locale's digits without group separators.
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(static_cast<qlonglong>(std::get<std::int64_t>(arg.value()))).toStdString();
}

// The length of the conversion that starts after "%" (and after an "N$"), or 0 when it is none
// of ours.
std::size_t conversionLength(std::string_view rest) {
    for (std::string_view spec : {"lld", "ld", "d", "@"}) {
        if (rest.substr(0, spec.size()) == spec) return spec.size();
    }
    return 0;
}

}  // namespace

std::string fillFormat(std::string_view format, std::span<const TextArg> args, const QLocale& locale) {
    std::string out;
    out.reserve(format.size());
    std::size_t nextArg = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // Optional position "N$".
        std::size_t j = i + 1;
        std::size_t position = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 100) {
            position = position * 10 + static_cast<std::size_t>(format[j] - '0');
            ++j;
        }
        bool numbered = false;
        if (j > i + 1 && j < format.size() && format[j] == '$' && position >= 1) {
            numbered = true;
            ++j;
        } else {
            j = i + 1;
        }
        const std::size_t length = conversionLength(format.substr(j));
        const std::size_t index = numbered ? position - 1 : nextArg;
        if (length == 0 || index >= args.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        out += formatArgument(args[index], locale);
        if (!numbered) ++nextArg;
        i = j + length;
    }
    return out;
}

void TextCatalog::install(std::shared_ptr<const StringsTable> table, const QLocale& locale) {
    auto& c = catalog();
    std::lock_guard guard(c.lock);
    c.table = std::move(table);
    c.locale = locale;
}

std::shared_ptr<const StringsTable> TextCatalog::table() {
    auto& c = catalog();
    std::lock_guard guard(c.lock);
    return c.table;
}

QLocale TextCatalog::locale() {
    auto& c = catalog();
    std::lock_guard guard(c.lock);
    return c.locale;
}

std::string localized(std::string_view key, std::initializer_list<TextArg> args) {
    const auto table = TextCatalog::table();
    const std::string* found = table ? table->find(key) : nullptr;
    const std::string_view format = found ? std::string_view(*found) : key;
    return fillFormat(format, std::span<const TextArg>(args.begin(), args.size()), TextCatalog::locale());
}

namespace {

// The locale's separators of a list, learnt from a list of four markers: before the first item,
// after the first, between middle items, before the last, after the last. Qt builds a long list
// by wrapping the whole text so far in a pattern once per item, which copies it each time: a
// list of thousands of names took milliseconds. The markers give the same text in one pass.
struct ListSeparators {
    std::string prefix, first, middle, last, suffix;
    bool valid = false;
};

ListSeparators listSeparators(const QLocale& locale) {
    const QString markers[] = {QStringLiteral("\x01"), QStringLiteral("\x02"), QStringLiteral("\x03"), QStringLiteral("\x04")};
    const QString probe = locale.createSeparatedList(QStringList(std::begin(markers), std::end(markers)));
    qsizetype at[4];
    for (int i = 0; i < 4; ++i) {
        at[i] = probe.indexOf(markers[i]);
        if (at[i] < 0 || (i > 0 && at[i] < at[i - 1])) return {};
    }
    ListSeparators out;
    out.prefix = probe.left(at[0]).toStdString();
    out.first = probe.mid(at[0] + 1, at[1] - at[0] - 1).toStdString();
    out.middle = probe.mid(at[1] + 1, at[2] - at[1] - 1).toStdString();
    out.last = probe.mid(at[2] + 1, at[3] - at[2] - 1).toStdString();
    out.suffix = probe.mid(at[3] + 1).toStdString();
    out.valid = true;
    return out;
}

}  // namespace

std::string localizedList(const std::vector<std::string>& items) {
    // Short lists as the locale writes them; longer ones joined with its separators.
    constexpr std::size_t kShortList = 4;
    const QLocale locale = TextCatalog::locale();
    if (items.size() > kShortList) {
        if (const ListSeparators separators = listSeparators(locale); separators.valid) {
            std::size_t size = separators.prefix.size() + separators.suffix.size() + separators.first.size() +
                               separators.last.size() + separators.middle.size() * (items.size() - 3);
            for (const auto& item : items) size += item.size();
            std::string joined;
            joined.reserve(size);
            joined += separators.prefix;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i == 1) joined += separators.first;
                if (i > 1 && i + 1 < items.size()) joined += separators.middle;
                if (i > 1 && i + 1 == items.size()) joined += separators.last;
                joined += items[i];
            }
            joined += separators.suffix;
            return joined;
        }
    }
    QStringList list;
    for (const auto& item : items) list << QString::fromStdString(item);
    const QString phrase = locale.createSeparatedList(list);
    if (phrase.isEmpty() && !items.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) joined += ", ";
            joined += items[i];
        }
        return joined;
    }
    return phrase.toStdString();
}

}  // namespace vorlane

#include <unicode/locid.h>
#include <unicode/tznames.h>
#include <unicode/unistr.h>

#include "engine/model/TimezoneChoice.h"

namespace vorlane {

std::string localizedCityName(std::string_view timezone) {
    const std::string fallback = TimezoneChoice::cityName(timezone);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(TextCatalog::locale().name().toStdString().c_str());
    std::unique_ptr<icu::TimeZoneNames> names(icu::TimeZoneNames::createInstance(locale, status));
    if (U_FAILURE(status) || !names) return fallback;
    icu::UnicodeString city;
    names->getExemplarLocationName(icu::UnicodeString::fromUTF8(icu::StringPiece(timezone.data(),
                                                                                  static_cast<int32_t>(timezone.size()))),
                                   city);
    if (city.isBogus() || city.isEmpty()) return fallback;
    std::string out;
    city.toUTF8String(out);
    return out;
}

}  // namespace vorlane
