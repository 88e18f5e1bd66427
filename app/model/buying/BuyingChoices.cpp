#include "app/model/buying/BuyingChoices.h"

#include <algorithm>

#include "app/model/SetupSuggestions.h"

namespace vorlane {

std::vector<std::string> BuyingChoices::recommendedCountries(const std::vector<ServiceInfo>& services) {
    const auto lists = [](const std::vector<std::string>& codes, const std::string& code) {
        return std::ranges::find(codes, code) != codes.end();
    };
    std::vector<std::string> out;
    for (const auto& code : PartnerCatalog::countries()) {
        const bool refused = std::ranges::any_of(services, [&](const ServiceInfo& service) {
            return lists(service.notServed, code) || (service.limited && lists(*service.limited, code));
        });
        if (!refused) out.push_back(code);
    }
    return out;
}

std::vector<Partner> BuyingChoices::partnersAccepting(const std::vector<Partner>& partners, PaymentMethod method) {
    std::vector<Partner> out;
    for (const auto& partner : partners)
        if (partner.accepts(method)) out.push_back(partner);
    return out;
}

}  // namespace vorlane
