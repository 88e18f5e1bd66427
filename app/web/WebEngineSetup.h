#pragma once
// Bringing the browser engine into the app: what must happen before the application object
// exists, and the factory of seller pages the main window is given.
#include <memory>
#include <string>

#include "app/ui/buying/WebPageView.h"

class QWebEngineProfile;

namespace vorlane {

// Before QApplication: the engine shares its graphics contexts with the widgets, and a process
// running as root has the engine's sandbox switched off (Chromium refuses to start otherwise);
// that is said in the log.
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
