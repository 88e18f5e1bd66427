#pragma once
// The two catalogue files the maker's server offers ("services-v2.json", "partners-v2.json")
// and where they are fetched from. A file is read whole or not at all, and within bounds: a
// downloaded list must never hand a script or a local file to the purchase sheet, a browser or
// the exit check.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "app/model/buying/Partner.h"
#include "engine/model/ServiceInfo.h"

namespace vorlane {

namespace CatalogueFiles {

inline constexpr std::string_view kServices = "services-v2.json";
inline constexpr std::string_view kPartners = "partners-v2.json";
// The longest body read; a longer one is no catalogue.
inline constexpr std::size_t kMaxBytes = 1 << 20;
// The most elements a file may hold.
inline constexpr std::size_t kMaxElements = 500;

// A DNS name of two or more labels of ASCII letters, digits and inner "-", at most 253 bytes,
// whose last label is not all digits (no address, port, path or user part).
bool isHostName(std::string_view text);

// A JSON array of services: every element a valid service whose traceHost is a host name and
// whose source, when it is one, is an https address; nothing when any element fails.
std::optional<std::vector<ServiceInfo>> decodeServices(std::string_view body);
// A JSON array of partners as the partner record reads them; nothing when any element fails.
std::optional<std::vector<Partner>> decodePartners(std::string_view body);

}  // namespace CatalogueFiles

// Where the catalogue files live: an https address ending in "/data/" of the maker's server. The
// variable VORLANE_CATALOGUE_BASE replaces it (tests point it at a server of their own, which may
// then be plain http on a loopback address; anything else must still be https).
class CatalogueServer {
public:
    static constexpr std::string_view kDefaultBase = "https://vorlane.app/data/";
    static constexpr std::string_view kBaseVariable = "VORLANE_CATALOGUE_BASE";

    explicit CatalogueServer(std::string base = std::string(kDefaultBase), bool overridden = false);
    static CatalogueServer fromEnvironment(const std::map<std::string, std::string>& variables);

    // The file's address, or nothing when the base gives no acceptable address.
    std::optional<QUrl> address(std::string_view fileName) const;

private:
    std::string base_;
    bool overridden_;
};

}  // namespace vorlane
