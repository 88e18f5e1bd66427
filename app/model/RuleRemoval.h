#pragma once
// Removing rules: the user's removal (which first quits, after asking, the browsers this app
// started with their own gateway, since they would be left without a network), the removal of
// one rule for the setup wizard, and removing every rule.
#include <vector>

#include <QObject>

#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/services/Prompts.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class RuleRemoval final : public QObject {
    Q_OBJECT
public:
    // Removes rules of the store's profile with what the other parts keep of them.
    RuleRemoval(ProfileStore& store, RuleList& list, RuleEdits& edits, RunningApps& apps, Prompts& prompts,
                Notices& notices);

    void requestRemoval(const std::vector<Uuid>& ids);
    // Removes the rules (a group with its sites) and what is kept of them: comments, launch
    // records, waiting for a proxy. Ids that name no rule change nothing.
    void removeItems(const std::vector<Uuid>& ids);
    // One app or site rule.
    void removeRule(const Uuid& id);
    void removeAllRules();

signals:
    // Every rule was removed: nothing is remembered of the setup's picks.
    void everyRuleRemoved();

private:
    void quitThenRemove(std::vector<AppRoute> running, std::vector<Uuid> ids);

    ProfileStore& store_;
    RuleList& list_;
    RuleEdits& edits_;
    RunningApps& apps_;
    Prompts& prompts_;
    Notices& notices_;
};

}  // namespace vorlane
