#pragma once
// A stretch of time in which traffic did not go the way the user asked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct Incident {
    enum class Kind { cutOff, unprotected, update };

    static std::string_view rawValue(Kind kind);
    // Exact, case-sensitive.
    static std::optional<Kind> kindFromRawValue(std::string_view text);

    Uuid id = Uuid::random();
    std::optional<Uuid> route;  // cutOff only: the route whose connections were refused
    Kind kind = Kind::unprotected;
    Date start;
    Date end;  // when it ended, or the latest moment it was seen to go on
    std::int64_t refused = 0;
    std::optional<std::string> reason;
    // For an incident without a route: the routes it concerns; absent means every route.
    std::optional<std::vector<Uuid>> affected;
    // For a gap of the extension: the kernel guard an earlier run left was in place through it,
    // so pinned apps and proxied or blocked sites stayed offline (apps no rule names were never
    // touched). False for every other incident and in records from before it was kept.
    bool guarded = false;
    // For a cut-off: by the extension's own counts, the route's traffic was not all held while it
    // lasted (the route's app could not be told apart, or the kernel could not note some pinned
    // process or socket meanwhile), so some of it may have gone out directly. False for every
    // other incident and in records from before it was kept.
    bool unheld = false;

    // end - start in seconds, at least 1.
    double lasted() const;
    bool concerns(const Uuid& routeID) const;

    friend bool operator==(const Incident&, const Incident&) = default;
};

// "kind" is read leniently so that kinds added later read as the general `unprotected`:
// "cutOff" and "update" are themselves, every other text is `unprotected`.
template <>
struct JsonCodec<Incident> {
    static Incident decode(const Json& value);
    static Json encode(const Incident& value);
};

}  // namespace vorlane
