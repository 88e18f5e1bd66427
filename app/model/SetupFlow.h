#pragma once
// What the setup wizard keeps beyond its published values: the goals in force, the apps and
// sites picked for them turned into rules (each in the mode of its goal), and which rule was
// made for which pick, so that committing again updates them instead of adding more.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/model/SetupTypes.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppModel;

class SetupFlow {
public:
    explicit SetupFlow(AppModel& model);

    // The chosen goals, or "one country" when none are chosen.
    std::set<SetupGoal> activeSetupGoals() const;
    // Drops the pick and the rule committed for it.
    void removePick(const SetupPick& pick);
    // Makes or updates a rule for every pick of an active goal; picks of other goals go.
    void commitPicks();
    // 4 when the proxy step applies to the chosen goals, else 3.
    int setupStepCount() const;
    // After every rule was removed: nothing is remembered of the picks.
    void forgetPicks();

    const std::map<std::string, Uuid>& committed() const { return committed_; }
    bool seeded() const { return seeded_; }
    void setSeeded(bool seeded) { seeded_ = seeded; }
    // The countries of the partner card the buying sheet was opened from.
    const std::vector<std::string>& purchaseCountries() const { return purchaseCountries_; }
    void setPurchaseCountries(std::vector<std::string> countries) { purchaseCountries_ = std::move(countries); }
    // The clipboard's change count last looked at for a proxy (-1: none yet).
    std::int64_t clipboardSeen() const { return clipboardSeen_; }
    void setClipboardSeen(std::int64_t count) { clipboardSeen_ = count; }

private:
    AppModel& model_;
    std::map<std::string, Uuid> committed_;
    bool seeded_ = false;
    std::vector<std::string> purchaseCountries_;
    std::int64_t clipboardSeen_ = -1;
};

}  // namespace vorlane
