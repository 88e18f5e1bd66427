#pragma once
// The partner card's words about a seller: the kind of address it sells, what that kind means,
// and its lowest monthly price, in the interface language.
#include <string>

#include "app/model/buying/Partner.h"

namespace vorlane::PartnerText {

std::string kindTitle(Partner::Kind kind);
std::string kindDetail(Partner::Kind kind);
// "from $2.70 a month" in US dollars in the interface language's style; "Price on their site"
// without a price.
std::string price(const Partner& partner);

}  // namespace vorlane::PartnerText
