#include "app/model/StoredSettings.h"

#include <algorithm>
#include <limits>

namespace vorlane::StoredSettings {

bool boolean(const SettingsStore& settings, std::string_view key, bool fallback) {
    const auto value = settings.value(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::string> text(const SettingsStore& settings, std::string_view key) {
    const auto value = settings.value(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::map<std::string, std::string> notes(const SettingsStore& settings) {
    const auto value = settings.value(kNotes);
    std::map<std::string, std::string> out;
    if (!value || !value->is_object()) return out;
    for (const auto& [key, note] : value->items()) {
        if (!note.is_string()) return {};
        out.emplace(key, note.get<std::string>());
    }
    return out;
}

std::vector<std::int32_t> heldForUpdate(const SettingsStore& settings) {
    const auto value = settings.value(kHeldForUpdate);
    std::vector<std::int32_t> out;
    if (!value || !value->is_array()) return out;
    for (const auto& element : *value) {
        if (element.is_number_unsigned()) {
            const auto v = element.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return {};
            out.push_back(static_cast<std::int32_t>(v));
        } else if (element.is_number_integer()) {
            const auto v = element.get<std::int64_t>();
            if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return {};
            out.push_back(static_cast<std::int32_t>(v));
        } else {
            return {};
        }
    }
    return out;
}

std::optional<std::set<SetupGoal>> setupGoals(const SettingsStore& settings) {
    const auto value = settings.value(kSetupGoals);
    if (!value || !value->is_array()) return std::nullopt;
    if (!std::all_of(value->begin(), value->end(), [](const Json& v) { return v.is_string(); })) return std::nullopt;
    std::set<SetupGoal> goals;
    for (const auto& element : *value) {
        if (const auto goal = setupGoalFromRawValue(element.get<std::string>())) goals.insert(*goal);
    }
    return goals;
}

void writeSetupGoals(SettingsStore& settings, const std::optional<std::set<SetupGoal>>& goals) {
    if (!goals) {
        settings.remove(kSetupGoals);
        return;
    }
    std::vector<std::string> texts;
    for (SetupGoal goal : *goals) texts.emplace_back(rawValue(goal));
    std::sort(texts.begin(), texts.end());
    settings.setValue(kSetupGoals, json::encode(texts));
}

SetupStage setupStage(const SettingsStore& settings, bool goalsStored) {
    if (!goalsStored) return SetupStage::goals;
    const auto stored = text(settings, kSetupStage);
    if (!stored) return SetupStage::engine;
    return setupStageFromRawValue(*stored).value_or(SetupStage::engine);
}

std::set<Uuid> awaitingProxy(const SettingsStore& settings) {
    const auto value = settings.value(kAwaitingProxy);
    std::set<Uuid> out;
    if (!value || !value->is_array()) return out;
    for (const auto& element : *value) {
        if (!element.is_string()) continue;
        if (const auto id = Uuid::parse(element.get<std::string>())) out.insert(*id);
    }
    return out;
}

void writeAwaitingProxy(SettingsStore& settings, const std::set<Uuid>& ids) {
    Json array = Json::array();
    for (const auto& id : ids) array.push_back(id.text());
    settings.setValue(kAwaitingProxy, std::move(array));
}

std::map<Uuid, LaunchRecord> launches(const SettingsStore& settings) {
    const auto value = settings.value(kLaunches);
    if (!value) return {};
    try {
        // Stored as the JSON object itself, or as its text.
        if (value->is_string()) return decodeLaunches(json::parse(value->get<std::string>()));
        return decodeLaunches(*value);
    } catch (const json::DecodeError&) {
        return {};
    }
}

}  // namespace vorlane::StoredSettings
