#pragma once
// The cards of an exit report, as lines of text with their colour roles: the address, the
// security lists, the location with each database's place, and what each traced service saw.
// Addresses, network numbers, operators, database and service names are shown as the report
// gives them; everything else is in the interface language.
#include <optional>
#include <string>
#include <vector>

#include "app/model/proxies/ProxyTexts.h"
#include "engine/model/ServiceInfo.h"
#include "engine/protocol/ExitReport.h"
#include "engine/protocol/ProxyHealth.h"
#include "engine/support/Date.h"

namespace vorlane::ExitFacts {

// The value at the end of a fact's line.
struct Value {
    enum class Style { plain, mono, tag, muted };  // muted: 11 px secondary
    std::string text;
    Style style = Style::plain;
    Shade shade = Shade::primary;  // the tag's colour
    friend bool operator==(const Value&, const Value&) = default;
};

struct Line {
    std::string title;
    std::optional<std::string> help;
    Value value;
    friend bool operator==(const Line&, const Line&) = default;
};

// One database's place for the address: amber where it differs from the report's country.
struct Source {
    std::string name;
    std::string place;
    bool differs = false;
    friend bool operator==(const Source&, const Source&) = default;
};

std::vector<Line> address(const ExitReport& report, const std::optional<ProxyHealth>& health);
std::vector<Line> security(const ExitReport& report);
// Country, city (or region) and whether the databases agree; the databases' own lines follow.
std::vector<Line> location(const ExitReport& report);
std::vector<Source> sources(const ExitReport& report);
// One line per service that was asked, named from `catalogue`, the built-in catalogue or its
// id; empty when the report has no sightings ("Shown after the next check.").
std::vector<Line> seen(const ExitReport& report, const std::vector<ServiceInfo>& catalogue);

// "Some data isn't available yet: … reached its limit for now. Check later", when it applies.
std::optional<std::string> limitedNotice(const ExitReport& report);
// "Checked <when>. …", when the report has a check time.
std::optional<std::string> footer(const ExitReport& report, Date now);

}  // namespace vorlane::ExitFacts
