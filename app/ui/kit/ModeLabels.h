#pragma once
// The words and symbol of each route mode, in the interface language.
#include <string>
#include <string_view>

#include "engine/model/AppMode.h"

namespace vorlane::ModeLabels {

std::string title(AppMode mode);
std::string_view symbol(AppMode mode);
std::string detail(AppMode mode);
// "Title (detail)"; the joining characters are not translated.
std::string summary(AppMode mode);

}  // namespace vorlane::ModeLabels
