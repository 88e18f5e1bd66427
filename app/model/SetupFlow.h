#pragma once
// The setup wizard's logic: moving through its stages, whether the proxy stage applies, the
// apps and sites picked for each goal (seeded from the user's rules and from suggestions, added
// and removed by the user), and turning the picks into rules (each in the mode of its goal),
// remembering which rule was made for which pick so that committing again updates them
// instead of adding more. A run of the setup never deletes a rule it did not make, unless the
// user removes that rule's tile.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "app/model/Published.h"
#include "app/model/SetupTypes.h"
#include "app/services/SettingsStore.h"
#include "engine/model/ServiceInfo.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class ApplicationDirectory;
class CatalogueDownloads;
class InstalledApplications;
class ProfileStore;
class RuleEdits;
class RuleList;
class RuleRemoval;
class WindowState;

// What a pick's tile shows: its name, and where its icon comes from (a desktop entry, an app's
// folder or program, or nothing for a site) with the icon's theme name when known.
struct PickLook {
    std::string name;
    std::string iconPath;
    std::string iconName;
    friend bool operator==(const PickLook&, const PickLook&) = default;
};

class SetupFlow final : public QObject {
    Q_OBJECT
public:
    // Where the goals, the stage, whether the setup was closed and the country are kept between
    // runs. The demo reads none of them: it starts without goals or country, with the setup
    // shown when `demoShowsSetup`.
    struct Kept {
        SettingsStore& settings;
        bool demo = false;
        bool demoShowsSetup = false;
    };

    // `applicationFolders`: where desktop entries count as installed apps.
    SetupFlow(ProfileStore& store, RuleList& list, RuleEdits& edits, RuleRemoval& removal, InstalledApplications& installed,
              const CatalogueDownloads& catalogues, WindowState& window, std::vector<std::string> applicationFolders,
              Kept kept);

    // The goals chosen (none before the goals stage was passed), whether the setup was closed,
    // the stage shown and the apps and sites picked for each goal. All but the picks are kept
    // between runs, under "setupGoals", "setupDismissed" and "setupStage".
    Published<SetupFlow, std::optional<std::set<SetupGoal>>> setupGoals{this, &SetupFlow::setupGoalsChanged};
    Published<SetupFlow, bool> setupDismissed{this, &SetupFlow::setupDismissedChanged};
    Published<SetupFlow, SetupStage> setupStage{this, &SetupFlow::setupStageChanged, SetupStage::goals};
    Published<SetupFlow, std::vector<SetupPick>> setupPicks{this, &SetupFlow::setupPicksChanged};
    // The country the user said the proxies should show, kept between runs under
    // "verifiedCountry".
    Published<SetupFlow, std::optional<std::string>> verifiedCountry{this, &SetupFlow::verifiedCountryChanged};

    // --- stages ------------------------------------------------------------------------------
    // The chosen goals, or "one country" when none (or an empty set) are chosen.
    std::set<SetupGoal> activeSetupGoals() const;
    // One country is chosen and, once the picks are seeded, one of them is for it.
    bool needsProxyStep() const;
    // 4 when the proxy step applies, else 3.
    int setupStepCount() const;
    // Continue on the goals stage: the goals are stored and the wizard goes on to the engine.
    void chooseSetupGoals(std::set<SetupGoal> goals);
    // Next and Back of the current stage; leaving the apps stage either way commits the picks.
    void nextSetupStage();
    void previousSetupStage();
    // Closes the setup and shows the protection page; the stage stays.
    void dismissSetup();
    // Once the profile is read at start: an earlier version kept no "setupDismissed", so a
    // profile with an app rule and a proxy was set up there, and its setup counts as closed (and
    // is stored so). Not in the demo.
    void closeIfSetUpBefore();
    // Starts a new run at the goals stage (the goals stay) and shows the main window.
    void restartSetup();

    // --- picks -------------------------------------------------------------------------------
    // Once per run: the picks from the rules of the chosen goals, and for a one-country user
    // without rules the installed recommended apps and the recommended sites.
    void seedSetupPicks();
    std::vector<SetupPick> picksForGoal(SetupGoal goal) const;
    // The text as a domain: a new site pick, or the site's pick moved to this goal. The error
    // to show when the text holds no domain.
    std::optional<std::string> addSitePick(const std::string& text, SetupGoal goal);
    // Installed desktop entries, app folders or executables the user chose: new app picks, or
    // the app's pick moved to this goal. What is no app, or is this program, is skipped.
    void addAppPicks(const std::vector<std::string>& locations, SetupGoal goal);
    // The user removed the pick's tile: the pick goes, and so does the rule recorded for it.
    void removePick(const SetupPick::Item& item);
    // Makes or updates a rule for every pick of a chosen goal; picks of other goals go, with the
    // rules this run made for them.
    void commitPicks();
    // After every rule was removed: nothing is remembered of the picks.
    void forgetPicks();

    PickLook look(const SetupPick::Item& item) const;
    // The known services of the one-country picks, each once, in order of finding.
    std::vector<ServiceInfo> servicesOfPicks() const;
    // The known services of all proxy-mode rules, each once, apps first.
    std::vector<ServiceInfo> servicesWithoutProxy() const;

    const std::map<std::string, Uuid>& committed() const { return committed_; }
    bool seeded() const { return seeded_; }
    void setSeeded(bool seeded) { seeded_ = seeded; }
    // The countries of the partner card the buying sheet was opened from.
    const std::vector<std::string>& purchaseCountries() const { return purchaseCountries_; }
    void setPurchaseCountries(std::vector<std::string> countries) { purchaseCountries_ = std::move(countries); }

signals:
    void setupGoalsChanged();
    void setupDismissedChanged();
    void setupStageChanged();
    void setupPicksChanged();
    void verifiedCountryChanged();
    // Rules were made or changed for the picks: the app rules that follow their proxy's exit
    // take its time zone.
    void appRoutesChanged();
    // A new run of the setup asks for the main window to be shown and brought to the front.
    void mainWindowRequested();

private:
    // Picks of the rules whose goal is chosen and that are no pick yet.
    void seedFromRules();
    void suggestApps(const ApplicationDirectory& directory);
    void suggestSites();
    // Takes the pick out of the list and forgets its rule; deletes the rule when `deleteRule`.
    void dropPick(const SetupPick::Item& item, bool deleteRule);
    // Where the app of an app pick lives (its bundle path), as its rule would name it.
    std::string bundleOf(const std::string& location) const;
    std::optional<Uuid> ruleForApp(const std::string& location) const;

    ProfileStore& store_;
    RuleList& list_;
    RuleEdits& edits_;
    RuleRemoval& removal_;
    InstalledApplications& installed_;
    const CatalogueDownloads& catalogues_;
    WindowState& window_;
    const std::vector<std::string> applicationFolders_;
    SettingsStore& settings_;
    const bool demo_;
    std::map<std::string, Uuid> committed_;
    // The rules this run made: the only ones taken away with a goal that is no longer chosen.
    std::set<Uuid> made_;
    // The bundle path of each app pick's location, as found when the pick was made.
    std::map<std::string, std::string> bundles_;
    // The Name= of the desktop entries the user chose.
    std::map<std::string, std::string> names_;
    bool seeded_ = false;
    int run_ = 0;  // counts the runs, so that a late answer of a scan serves only its own run
    std::vector<std::string> purchaseCountries_;
};

}  // namespace vorlane
