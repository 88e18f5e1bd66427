#pragma once
// What the buying content works out from the model: the countries to recommend for the services
// the user cares about, and the sellers that take a way of paying.
#include <string>
#include <vector>

#include "app/model/buying/Partner.h"
#include "engine/model/ServiceInfo.h"

namespace vorlane::BuyingChoices {

// The recommended proxy countries, in their order, less any that one of the services does not
// serve or serves with limits.
std::vector<std::string> recommendedCountries(const std::vector<ServiceInfo>& services);

// The partners that accept the method, in catalogue order.
std::vector<Partner> partnersAccepting(const std::vector<Partner>& partners, PaymentMethod method);

}  // namespace vorlane::BuyingChoices
