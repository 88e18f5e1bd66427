#pragma once
// What the model keeps of the setup wizard.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/buying/Partner.h"
#include "engine/model/AppMode.h"

namespace vorlane {

enum class SetupGoal { oneCountry, aroundVPN, block };
enum class SetupStage { goals, engine, apps, proxy, done };

std::string_view rawValue(SetupGoal goal);
std::optional<SetupGoal> setupGoalFromRawValue(std::string_view text);  // exact
std::string_view rawValue(SetupStage stage);
std::optional<SetupStage> setupStageFromRawValue(std::string_view text);  // exact
// The stage's number in the wizard: goals 1, engine 2, apps 3, proxy 4; none for done.
std::optional<int> setupStep(SetupStage stage);

// An app or site picked or suggested in setup for one goal.
struct SetupPick {
    struct Item {
        enum class Kind { app, site };
        Kind kind = Kind::site;
        std::string value;  // the app's canonical path, or the site's domain in normal form
        friend bool operator==(const Item&, const Item&) = default;
    };

    Item item;
    SetupGoal goal = SetupGoal::oneCountry;
    bool suggested = false;

    // "app:" or "site:" followed by the path or the domain.
    std::string id() const { return (item.kind == Item::Kind::app ? "app:" : "site:") + item.value; }
    friend bool operator==(const SetupPick&, const SetupPick&) = default;
};

// The rule mode a goal gives its picks.
AppMode setupGoalMode(SetupGoal goal);

}  // namespace vorlane
