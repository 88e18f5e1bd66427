#include "app/ui/buying/PartnerText.h"

#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"

namespace vorlane {

std::string PartnerText::kindTitle(Partner::Kind kind) {
    switch (kind) {
        case Partner::Kind::isp: return localized("Static home (ISP) address");
        case Partner::Kind::mobile: return localized("Mobile carrier address");
        case Partner::Kind::residential: return localized("Home address");
        case Partner::Kind::staticResidential: return localized("Static home address");
    }
    return {};
}

std::string PartnerText::kindDetail(Partner::Kind kind) {
    switch (kind) {
        case Partner::Kind::isp:
            return localized(
                "Static means the address never changes. ISP means it belongs to a regular home internet provider, so "
                "services treat it like a normal home connection. Best for exchanges: the same address every day.");
        case Partner::Kind::mobile:
            return localized(
                "A mobile proxy’s IP changes from time to time, though it stays with the same carrier and country. Good "
                "for AI services, not for exchanges: they want an address that doesn’t change.");
        case Partner::Kind::residential:
            return localized(
                "An address of someone’s home connection. Often changes every few hours, which exchanges don’t like.");
        case Partner::Kind::staticResidential:
            return localized(
                "A home connection address that stays yours and doesn’t change. Check which network it belongs to after "
                "buying: Vorlane shows it on the Proxies page.");
    }
    return {};
}

std::string PartnerText::price(const Partner& partner) {
    if (!partner.priceFrom) return localized("Price on their site");
    return localized("from %@ a month", {dollarAmount(*partner.priceFrom)});
}

}  // namespace vorlane
