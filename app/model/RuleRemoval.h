#pragma once
// Removing rules: the user's removal (which first quits, after asking, the browsers this app
// started with their own gateway, since they would be left without a network), the removal of
// one rule for the setup wizard, and removing every rule.
#include <vector>

#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppModel;

class RuleRemoval {
public:
    explicit RuleRemoval(AppModel& model);

    void requestRemoval(const std::vector<Uuid>& ids);
    // Removes the rules (a group with its sites) and what is kept of them: comments, launch
    // records, waiting for a proxy. Ids that name no rule change nothing.
    void removeItems(const std::vector<Uuid>& ids);
    // One app or site rule.
    void removeRule(const Uuid& id);
    void removeAllRules();

private:
    void quitThenRemove(std::vector<AppRoute> running, std::vector<Uuid> ids);

    AppModel& model_;
};

}  // namespace vorlane
