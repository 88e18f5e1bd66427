#pragma once
// The settings' updates card: the waiting update's banner (with a divider) while one waits,
// then one row "Check for updates automatically" whose detail says when Vorlane last looked
// and what it sends, with a "Check" button and the automatic-check switch. Both controls are
// off in a build that does not update itself, whose detail then says which builds do.
#include <string>

#include <QWidget>

#include "app/ui/kit/Card.h"
#include "platform/Clock.h"

class QLabel;
class QVBoxLayout;

namespace vorlane {

class Updates;
class SquareButton;
class SquareToggle;
class UpdateBanner;

class UpdatesCard : public Card {
    Q_OBJECT
public:
    UpdatesCard(Updates& updates, const platform::Clock& clock, QWidget* parent = nullptr);

    // The row's detail, as shown now.
    static std::string detailText(const Updates& updates, Date now);

    UpdateBanner* banner() const { return banner_; }
    QWidget* bannerDivider() const { return divider_; }
    SquareButton* checkButton() const { return check_; }
    SquareToggle* automaticToggle() const { return toggle_; }
    QLabel* detail() const { return detail_; }

private:
    void refresh();

    Updates& updates_;
    const platform::Clock& clock_;
    UpdateBanner* banner_ = nullptr;
    QWidget* divider_ = nullptr;
    QLabel* detail_ = nullptr;
    SquareButton* check_ = nullptr;
    SquareToggle* toggle_ = nullptr;
};

}  // namespace vorlane
