#pragma once
// The site sheet's edits: adding one site, a new group of sites or of zones, and changing an
// existing group's name and sites. Domains listed elsewhere are left where they are, with a
// note saying where.
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/SiteDraft.h"
#include "app/model/WindowState.h"
#include "app/services/Prompts.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class SiteEdits final : public QObject {
    Q_OBJECT
public:
    // Edits the store's profile; an added site is shown in the list, on the overview.
    SiteEdits(ProfileStore& store, RuleList& list, RuleEdits& edits, WindowState& window, Prompts& prompts,
              Notices& notices);

    // Whether the domain may be added (it is listed nowhere, or in the group being edited);
    // otherwise a note says where it is listed.
    bool whereListed(const std::string& domain, const std::optional<Uuid>& editing,
                     std::vector<std::string>& listedNotes) const;
    // The message for the sheet, or absent when it may close. Adding sites in direct or
    // around-VPN mode asks first; the sites are added once confirmed.
    std::optional<std::string> addSites(const SiteDraft& draft, const std::optional<Uuid>& editing);
    // The sheet's draft of an existing group.
    SiteDraft draft(const SiteGroup& group) const;
    // Renames the group and makes its sites `fresh`: members that stay keep their ids (and so
    // their comments) and their places.
    std::optional<std::string> editGroupSites(const Uuid& id, const std::string& name,
                                              const std::vector<std::string>& fresh,
                                              const std::vector<std::string>& listedNotes);

private:
    struct Addition;
    void add(const Addition& addition);

    ProfileStore& store_;
    RuleList& list_;
    RuleEdits& edits_;
    WindowState& window_;
    Prompts& prompts_;
    Notices& notices_;
};

}  // namespace vorlane
