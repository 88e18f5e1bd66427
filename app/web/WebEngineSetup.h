#pragma once
// Bringing the browser engine into the seller page's program: what must happen before the
// application object exists, the seller pages' store, and factories of pages on it.
#include <memory>
#include <string>

#include "app/ui/buying/WebPageView.h"

class QWebEngineProfile;

namespace vorlane {

// Before QApplication: the engine shares its graphics contexts with the widgets. The engine's
// sandbox is never switched off here.
void prepareWebEngine();

// The named on-disk store of seller pages (cookies, sign-ins, site storage) under `folder`,
// kept across sheets and launches. Destroy it only after every page that uses it.
std::shared_ptr<QWebEngineProfile> makeSellerProfile(const std::string& folder);

// Pages on `profile`, which the factory keeps alive.
WebPageFactory webEnginePages(std::shared_ptr<QWebEngineProfile> profile);
// Pages on the seller store under `folder`, made at the first page (the engine starts only when
// a seller's page is first shown).
WebPageFactory webEnginePages(const std::string& folder);

}  // namespace vorlane
