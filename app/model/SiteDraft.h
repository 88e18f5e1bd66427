#pragma once
// What the site sheet edits: one site, several sites that become a group, or several zones
// that become a zone group; the reading of its text and the automatic group name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

struct SiteDraft {
    enum class Kind { one, several, zones };

    Kind kind = Kind::one;
    std::string text;
    std::string name;  // empty: an automatic name
    AppMode mode = AppMode::proxy;
    std::optional<Uuid> proxyID;

    struct Parsed {
        std::vector<std::string> domains;   // normal forms, each once, in text order
        // The parts that are no domain, as written; such words in a row on one line, with only
        // spaces between them, are one part.
        std::vector<std::string> rejected;
        friend bool operator==(const Parsed&, const Parsed&) = default;
    };
    // Splits at line breaks, ",", ";", spaces and tabs; `zones` also accepts single labels.
    static Parsed parse(std::string_view text, bool zones);

    friend bool operator==(const SiteDraft&, const SiteDraft&) = default;
};

std::string_view rawValue(SiteDraft::Kind kind);
std::optional<SiteDraft::Kind> siteDraftKindFromRawValue(std::string_view text);  // exact

// The automatic name of a group of these domains.
std::string defaultGroupName(const std::vector<std::string>& domains, bool zones);

}  // namespace vorlane
