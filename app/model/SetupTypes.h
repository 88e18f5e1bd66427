#pragma once
// What the model keeps of the setup wizard and the partner catalogue.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

enum class SetupGoal { oneCountry, aroundVPN, block };
enum class SetupStage { goals, engine, apps, proxy, done };

std::string_view rawValue(SetupGoal goal);
std::optional<SetupGoal> setupGoalFromRawValue(std::string_view text);  // exact
std::string_view rawValue(SetupStage stage);
std::optional<SetupStage> setupStageFromRawValue(std::string_view text);  // exact

// An app or site picked or suggested in setup.
struct SetupPick {
    std::string id;
    std::string name;
    friend bool operator==(const SetupPick&, const SetupPick&) = default;
};

// A partner proxy seller.
struct Partner {
    std::string id;
    std::string name;
    friend bool operator==(const Partner&, const Partner&) = default;
};

namespace PartnerCatalog {
// The built-in partner list.
const std::vector<Partner>& builtIn();
}  // namespace PartnerCatalog

}  // namespace vorlane
