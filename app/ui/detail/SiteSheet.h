#pragma once
// The sheet that adds one site, makes a group of several sites or of zones, or changes the
// name and members of a group. It edits a draft of its own and hands it to the model on "Add"
// or "Save"; the model decides what is made and answers with an error to show, or none.
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "app/model/SiteDraft.h"
#include "app/ui/kit/PopupMenu.h"

class QLabel;

namespace vorlane {

class AppModel;
class SquareButton;
class SquareEditor;
class SquareField;
class SquareMenu;
class SquareSegments;

// The route row's title: "Through <proxy>" (an empty name for a proxy that is gone) or the
// mode's name.
std::string siteSheetRouteTitle(const SiteDraft& draft, const RoutingProfile& profile);

// The route menu: one entry per proxy, then the three other modes. `apply` receives the draft
// as the entry would change it.
std::vector<PopupMenu::Item> siteSheetRouteItems(const SiteDraft& draft, const RoutingProfile& profile,
                                                 const std::function<void(SiteDraft)>& apply);

// The preview under the editor: "Recognized: N" and "Not recognized: a, b and c" (the first
// three), each empty when it does not apply.
struct SitePreview {
    std::string recognized;
    std::string rejected;
    friend bool operator==(const SitePreview&, const SitePreview&) = default;
};
SitePreview siteSheetPreview(const std::string& text, SiteDraft::Kind kind);

class SiteSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    // Without a group: adding; with one: editing that group.
    SiteSheet(AppModel& model, std::optional<SiteGroup> editing = {}, QWidget* parent = nullptr);

    const SiteDraft& draft() const { return draft_; }
    const std::optional<std::string>& error() const { return error_; }
    void setKind(SiteDraft::Kind kind);
    void applyDraft(SiteDraft draft);
    void save();

    SquareField* siteField() const { return siteField_; }
    SquareEditor* editor() const { return editor_; }
    SquareField* nameField() const { return nameField_; }
    SquareButton* saveButton() const { return saveButton_; }
    SquareMenu* routeMenu() const { return routeMenu_; }

private:
    void showDraft();

    AppModel& model_;
    std::optional<SiteGroup> editing_;
    SiteDraft draft_;
    std::optional<std::string> error_;

    SquareSegments* kinds_ = nullptr;
    QLabel* explanation_ = nullptr;
    SquareField* siteField_ = nullptr;
    QWidget* severalBlock_ = nullptr;
    SquareEditor* editor_ = nullptr;
    QLabel* recognized_ = nullptr;
    QLabel* rejected_ = nullptr;
    SquareField* nameField_ = nullptr;
    SquareMenu* routeMenu_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    SquareButton* saveButton_ = nullptr;
    bool showing_ = false;
};

}  // namespace vorlane
