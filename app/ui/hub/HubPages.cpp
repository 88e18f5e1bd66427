#include "app/ui/hub/HubPages.h"

#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/about/AboutPage.h"
#include "app/ui/hub/OverviewPage.h"
#include "app/ui/journal/JournalPage.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/proxies/ProxiesPage.h"
#include "app/ui/protection/ProtectionPage.h"
#include "app/ui/settings/SettingsPage.h"
#include "app/ui/setup/SetupPage.h"

namespace vorlane {
namespace {

std::string sectionTitle(HubSection section) {
    switch (section) {
        case HubSection::setup: return localized("First steps");
        case HubSection::protection: return localized("Protection");
        case HubSection::overview: return localized("Apps");
        case HubSection::proxies: return localized("Proxies");
        case HubSection::journal: return localized("Log");
        case HubSection::settings: return localized("Settings");
        case HubSection::about: return localized("About");
    }
    return {};
}

}  // namespace

HubPages HubPages::standard() {
    HubPages pages;
    pages.set(HubSection::overview, [](AppModel& model, QWidget* parent) { return new OverviewPage(model, parent); });
    pages.set(HubSection::journal, [](AppModel& model, QWidget* parent) { return new JournalPage(model, parent); });
    pages.set(HubSection::setup, [](AppModel& model, QWidget* parent) { return new SetupPage(model, parent); });
    pages.set(HubSection::proxies, [](AppModel& model, QWidget* parent) { return new ProxiesPage(model, parent); });
    pages.set(HubSection::protection, [](AppModel& model, QWidget* parent) { return new ProtectionPage(model, parent); });
    // The app hands the settings page its language and sounds (AppDelegate); without them the
    // page leaves those rows out.
    pages.set(HubSection::settings, [](AppModel& model, QWidget* parent) {
        SettingsTools tools;
        tools.applyTheme = model.appServices().applyTheme;
        return withReleaseSheets(new SettingsPage(model, std::move(tools), parent), model);
    });
    pages.set(HubSection::about, [](AppModel& model, QWidget* parent) {
        return withReleaseSheets(new AboutPage(BuildInfo::compiled(), parent), model);
    });
    return pages;
}

QWidget* HubPages::make(HubSection section, AppModel& model, QWidget* parent) const {
    const auto found = factories_.find(section);
    if (found != factories_.end() && found->second) return found->second(model, parent);
    return new PlaceholderPage(section, parent);
}

PlaceholderPage::PlaceholderPage(HubSection section, QWidget* parent) : QWidget(parent), section_(section) {
    setObjectName("placeholderPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageHeader(sectionTitle(section), ""));
    auto* lead = new Lead(localized("This page comes with a later version of Vorlane."));
    lead->setContentsMargins(20, 0, 20, 0);
    column->addWidget(lead);
    column->addStretch(1);
}

}  // namespace vorlane
