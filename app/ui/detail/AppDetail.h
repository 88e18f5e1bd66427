#pragma once
// The detail pane of one app rule: the app with its state, open/show and quit, a relaunch card
// when one is needed, a warning when the app is listed twice, the comment, the route and proxy,
// the time zone and language cards, the last 24 hours and the journal, and a menu with browser
// protection, showing the app's folder, the comment and removal.
#include "app/ui/detail/PaneParts.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class ExpandCard;
class LanguageCard;
class TimezonePicker;

class AppDetail : public DetailPane {
    Q_OBJECT
public:
    AppDetail(AppModel& model, const Uuid& id, QWidget* parent = nullptr);

    std::vector<PopupMenu::Item> menuItems() const;
    ExpandCard* zoneCard() const { return zoneCard_; }
    TimezonePicker* zonePicker() const { return zonePicker_; }
    LanguageCard* languageCard() const { return languageCard_; }
    bool zoneOpen() const { return zoneOpen_; }
    void setZoneOpen(bool open);

protected:
    void build(QVBoxLayout* column) override;
    std::string signature() const override;

private:
    // Scrolls an opened card into view once the column has grown.
    void revealLater(QWidget* card);
    QWidget* actionRow(const AppRoute& route, bool running, bool busy);
    QWidget* relaunchCard(const std::string& reason);

    Uuid id_;
    // View state that outlives a rebuild of the column.
    bool zoneOpen_ = false;
    bool languageOpen_ = false;
    std::string languageQuery_;
    ExpandCard* zoneCard_ = nullptr;
    TimezonePicker* zonePicker_ = nullptr;
    LanguageCard* languageCard_ = nullptr;
};

}  // namespace vorlane
