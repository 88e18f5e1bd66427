#pragma once
// The one lookup through which every text the app shows passes, in the chosen interface
// language. Keys are the English texts, with "%@" for each text argument and "%lld" for each
// integer argument; translations may also number them ("%2$@"). Arguments are filled in one
// pass, so an argument that itself holds "%@" or "%1" is shown as it is.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QLocale>

#include "app/services/StringsTable.h"

namespace vorlane {

// One argument of a text: a text fills "%@", an integer fills "%lld".
class TextArg {
public:
    TextArg(std::string_view text) : value_(std::string(text)) {}
    TextArg(const std::string& text) : value_(text) {}
    TextArg(const char* text) : value_(std::string(text)) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    TextArg(T number) : value_(static_cast<std::int64_t>(number)) {}

    const std::variant<std::string, std::int64_t>& value() const { return value_; }

private:
    std::variant<std::string, std::int64_t> value_;
};

// The text of `key` in the chosen language (the key itself when the table has no entry),
// with the arguments filled in.
std::string localized(std::string_view key, std::initializer_list<TextArg> args = {});

// The items as one list phrase of the chosen language ("a, b and c").
std::string localizedList(const std::vector<std::string>& items);

// Fills "%@", "%lld" (also "%d", "%ld"), their numbered forms "%N$@" and "%N$lld", and "%%" of a
// format, integers written for the locale. A placeholder without an argument is left as it is.
std::string fillFormat(std::string_view format, std::span<const TextArg> args, const QLocale& locale);

// The table and locale that `localized` uses; set by AppLanguage::resolve (tests set their own).
class TextCatalog {
public:
    static void install(std::shared_ptr<const StringsTable> table, const QLocale& locale);
    static std::shared_ptr<const StringsTable> table();
    static QLocale locale();
};

}  // namespace vorlane

namespace vorlane {
// The city of a time-zone identifier in the interface language ("Asia/Tokyo" -> "Tokyo",
// "東京"); the identifier's last piece with underscores as spaces when the language has none.
std::string localizedCityName(std::string_view timezone);
}  // namespace vorlane
