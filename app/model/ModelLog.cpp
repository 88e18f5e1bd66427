#include "app/model/ModelLog.h"

#include <cstdio>

namespace vorlane::ModelLog {

void notice(std::string_view line) { std::fprintf(stderr, "com.vorlane.app[app]: %.*s\n", static_cast<int>(line.size()), line.data()); }

void error(std::string_view line) {
    std::fprintf(stderr, "com.vorlane.app[app] error: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace vorlane::ModelLog
