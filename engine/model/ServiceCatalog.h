#pragma once
// The online services the engine knows, and lookups over any list of them (the built-in one or
// a downloaded catalogue).
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/model/ServiceInfo.h"

namespace vorlane::ServiceCatalog {

// The built-in table, built once on first use (thread-safe); always the same list.
const std::vector<ServiceInfo>& builtIn();

// The built-in services that serve a trace page, in table order.
std::vector<ServiceInfo> traced();

// The first service with a domain equal to `host` or of which `host` is a subdomain. Exact
// text comparison: no case folding, trimming or trailing-dot removal.
std::optional<ServiceInfo> serviceForHost(std::string_view host, const std::vector<ServiceInfo>& services);

// The first service that lists `name` among its apps or is itself called `name` (exactly).
std::optional<ServiceInfo> serviceForApp(std::string_view name, const std::vector<ServiceInfo>& services);

// The same look-ups giving the place of the service in the list, without a copy.
std::optional<std::size_t> indexForHost(std::string_view host, const std::vector<ServiceInfo>& services);
std::optional<std::size_t> indexForApp(std::string_view name, const std::vector<ServiceInfo>& services);

}  // namespace vorlane::ServiceCatalog
