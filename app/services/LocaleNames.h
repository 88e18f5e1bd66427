#pragma once
// Names of countries and languages, and relative times, in the chosen interface language (the
// locale of the text catalogue), through ICU.
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Date.h"

namespace vorlane {

// The name of a two-letter country code ("DE" -> "Germany", "Deutschland"); the code itself
// when the language has no name for it.
std::string countryName(std::string_view code);

// The name of a language in the interface language with its first letter upper-cased ("de" ->
// "German"); the code itself when there is no name.
std::string languageDisplayName(const std::string& code);

// The language most likely spoken in a country: the language of the maximal form of "und-" and
// the code ("FR" -> "fr"); absent when none can be derived.
std::optional<std::string> countryLanguage(std::string_view code);

// An amount of US dollars in the interface language's currency style, whatever the user's
// region ("$2.70", "139,00 $").
std::string dollarAmount(double amount);

// `date` relative to `now` in words, naming days where the language can ("yesterday", "3 hours
// ago", "in 2 minutes"), in the largest unit that is at least one.
std::string relativeDateText(Date date, Date now);

}  // namespace vorlane
