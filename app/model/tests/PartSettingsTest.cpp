// Each part reads the settings keys of its concern when it is made, and writes them back after a
// change, in the form an earlier run left them: made anew over stored settings, with no model.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/model/PinnedAppHold.h"
#include "app/model/tests/PartsAlone.h"

namespace vorlane::testing {
namespace {

// The part made anew: what it holds of its key (in the key's stored form), and a change of it.
struct Made {
    Json held;
    std::function<void()> change;
};

struct KeyCase {
    const char* key;
    Json stored;   // what an earlier run left under the key
    bool demo;     // the part is made for the demo
    Json held;     // what the part holds of it once made (null: nothing)
    Json written;  // the key after the part's change (null: removed)
    std::function<Made(PartsAlone&, bool demo)> make;
};

Made setupFlow(PartsAlone& p, bool demo, std::function<Json(SetupFlow&)> held, std::function<void(SetupFlow&)> change) {
    auto setup = std::make_shared<SetupFlow>(p.store, p.list, p.edits, p.removal, p.installed, p.catalogues, p.window,
                                             p.environment.applicationFolders, SetupFlow::Kept{p.settings, demo, false});
    return {held(*setup), [setup, change] { change(*setup); }};
}

Json goalsHeld(SetupFlow& setup) {
    if (!setup.setupGoals()) return nullptr;
    Json texts = Json::array();
    for (const auto goal : *setup.setupGoals()) texts.push_back(std::string(rawValue(goal)));
    return texts;
}

TEST(PartSettings, EachPartReadsItsKeysAndWritesThemBack) {
    const Uuid rule = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const Json launch = Json{{rule.text(), Json{{"pid", 41}, {"launchedAt", 800000000.0}}}};
    const KeyCase cases[] = {
        {"notes", Json{{"A", "x"}}, false, Json{{"A", "x"}}, Json{{"A", "x"}, {"B", "y"}},
         [](PartsAlone& p, bool) {
             auto list = std::make_shared<RuleList>(p.store, p.settings, p.scheduler);
             return Made{json::encode(list->notes()), [list] { list->notes.mutate([](auto& n) { n["B"] = "y"; }); }};
         }},
        {"showPill", false, false, false, true,
         [](PartsAlone& p, bool) {
             auto window = std::make_shared<WindowState>(p.settings);
             return Made{window->showPill(), [window] { window->showPill.set(true); }};
         }},
        {"heldForUpdate", Json::array({12, 13}), false, Json::array({12, 13}), Json::array({7}),
         [](PartsAlone& p, bool demo) {
             auto held = std::make_shared<PinnedAppHold>(p.store, p.workspace, p.settings, p.clock, [] { return false; },
                                                         demo);
             return Made{json::encode(held->heldForUpdate()), [held] { held->heldForUpdate.set({7}); }};
         }},
        {"autoRelaunch", false, false, false, true,
         [](PartsAlone& p, bool demo) {
             auto apps = std::make_shared<RunningApps>(p.services, p.environment, p.store, p.list, p.history, p.prompts,
                                                       p.notices, demo);
             return Made{apps->autoRelaunch(), [apps] { apps->autoRelaunch.set(true); }};
         }},
        {"launches", launch, false, launch, Json::object(),
         [](PartsAlone& p, bool demo) {
             auto apps = std::make_shared<RunningApps>(p.services, p.environment, p.store, p.list, p.history, p.prompts,
                                                       p.notices, demo);
             return Made{encodeLaunches(apps->launches()), [apps] {
                             apps->launches.set({});
                             apps->saveLaunches();
                         }};
         }},
        {"setupGoals", Json::array({"block", "travel"}), false, Json::array({"block"}),
         Json::array({"aroundVPN", "oneCountry"}),
         [](PartsAlone& p, bool demo) {
             return setupFlow(p, demo, goalsHeld, [](SetupFlow& s) {
                 s.setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry, SetupGoal::aroundVPN});
             });
         }},
        {"setupGoals", Json::array({"block"}), false, Json::array({"block"}), nullptr,
         [](PartsAlone& p, bool demo) {
             return setupFlow(p, demo, goalsHeld, [](SetupFlow& s) { s.setupGoals.set(std::nullopt); });
         }},
        {"setupGoals", Json::array({"block"}), true, nullptr, Json::array({"oneCountry"}),
         [](PartsAlone& p, bool demo) {
             return setupFlow(p, demo, goalsHeld,
                              [](SetupFlow& s) { s.setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry}); });
         }},
        {"setupDismissed", true, false, true, false,
         [](PartsAlone& p, bool demo) {
             return setupFlow(
                 p, demo, [](SetupFlow& s) { return Json(s.setupDismissed()); },
                 [](SetupFlow& s) { s.setupDismissed.set(false); });
         }},
        {"verifiedCountry", "JP", false, "JP", nullptr,
         [](PartsAlone& p, bool demo) {
             return setupFlow(
                 p, demo, [](SetupFlow& s) { return s.verifiedCountry() ? Json(*s.verifiedCountry()) : Json(nullptr); },
                 [](SetupFlow& s) { s.verifiedCountry.set(std::nullopt); });
         }},
        {"verifiedCountry", "JP", true, nullptr, "DE",
         [](PartsAlone& p, bool demo) {
             return setupFlow(
                 p, demo, [](SetupFlow& s) { return s.verifiedCountry() ? Json(*s.verifiedCountry()) : Json(nullptr); },
                 [](SetupFlow& s) { s.verifiedCountry.set("DE"); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.demo ? " (demo)" : ""));
        PartsAlone parts;
        parts.settings.setValue(c.key, c.stored);
        const auto before = parts.settings.values();
        const Made made = c.make(parts, c.demo);
        EXPECT_EQ(made.held, c.held);
        // Made, a part writes nothing.
        EXPECT_EQ(parts.settings.values(), before);
        made.change();
        EXPECT_EQ(parts.settings.value(c.key).value_or(nullptr), c.written);
    }
}

// The stage is read together with the goals: without stored goals the setup starts from its
// first stage, whatever stage is stored; with goals, at the stored stage. Both are written back.
TEST(PartSettings, TheSetupStageFollowsTheStoredGoals) {
    const struct {
        const char* name;
        std::optional<Json> goals;
        Json stage;
        SetupStage read;
    } cases[] = {
        {"no goals", std::nullopt, "done", SetupStage::goals},
        {"goals", Json::array({"aroundVPN"}), "apps", SetupStage::apps},
        {"goals, no known stage", Json::array(), "Done", SetupStage::engine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PartsAlone parts;
        if (c.goals) parts.settings.setValue("setupGoals", *c.goals);
        parts.settings.setValue("setupStage", c.stage);
        const Made made = setupFlow(
            parts, false, [](SetupFlow& s) { return Json(std::string(rawValue(s.setupStage()))); },
            [](SetupFlow& s) { s.setupStage.set(SetupStage::proxy); });
        EXPECT_EQ(made.held, Json(std::string(rawValue(c.read))));
        made.change();
        EXPECT_EQ(parts.settings.value("setupStage"), Json("proxy"));
    }
}

}  // namespace
}  // namespace vorlane::testing
