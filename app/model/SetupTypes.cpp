#include "app/model/SetupTypes.h"

namespace vorlane {

std::string_view rawValue(SetupGoal goal) {
    switch (goal) {
        case SetupGoal::oneCountry: return "oneCountry";
        case SetupGoal::aroundVPN: return "aroundVPN";
        case SetupGoal::block: return "block";
    }
    return "oneCountry";
}

std::optional<SetupGoal> setupGoalFromRawValue(std::string_view text) {
    for (SetupGoal goal : {SetupGoal::oneCountry, SetupGoal::aroundVPN, SetupGoal::block}) {
        if (rawValue(goal) == text) return goal;
    }
    return std::nullopt;
}

std::optional<int> setupStep(SetupStage stage) {
    switch (stage) {
        case SetupStage::goals: return 1;
        case SetupStage::engine: return 2;
        case SetupStage::apps: return 3;
        case SetupStage::proxy: return 4;
        case SetupStage::done: return std::nullopt;
    }
    return std::nullopt;
}

AppMode setupGoalMode(SetupGoal goal) {
    switch (goal) {
        case SetupGoal::oneCountry: return AppMode::proxy;
        case SetupGoal::aroundVPN: return AppMode::bypass;
        case SetupGoal::block: return AppMode::blocked;
    }
    return AppMode::proxy;
}

std::string_view rawValue(SetupStage stage) {
    switch (stage) {
        case SetupStage::goals: return "goals";
        case SetupStage::engine: return "engine";
        case SetupStage::apps: return "apps";
        case SetupStage::proxy: return "proxy";
        case SetupStage::done: return "done";
    }
    return "goals";
}

std::optional<SetupStage> setupStageFromRawValue(std::string_view text) {
    for (SetupStage stage : {SetupStage::goals, SetupStage::engine, SetupStage::apps, SetupStage::proxy, SetupStage::done}) {
        if (rawValue(stage) == text) return stage;
    }
    return std::nullopt;
}

}  // namespace vorlane
