#include "app/ui/updates/UpdatesCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/model/updates/Updates.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareToggle.h"
#include "app/ui/updates/UpdateBanner.h"

namespace vorlane {

UpdatesCard::UpdatesCard(Updates& updates, const platform::Clock& clock, QWidget* parent)
    : Card(parent), updates_(updates), clock_(clock) {
    setObjectName("updatesCard");
    banner_ = new UpdateBanner(updates_, this);
    body()->addWidget(banner_);
    divider_ = new RowDivider(0, this);
    body()->addWidget(divider_);

    auto* controls = new QWidget(this);
    auto* line = new QHBoxLayout(controls);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    check_ = new SquareButton(localized("Check"));
    check_->setObjectName("checkForUpdates");
    connect(check_, &QAbstractButton::clicked, this, [this] { updates_.checkNow(); });
    line->addWidget(check_, 0, Qt::AlignVCenter);
    toggle_ = new SquareToggle;
    toggle_->setObjectName("automaticChecks");
    connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) { updates_.setAutomaticChecks(on); });
    line->addWidget(toggle_, 0, Qt::AlignVCenter);
    // The settings row of the kit, with a detail that changes with the updater.
    auto* row = new QWidget(this);
    auto* line2 = new QHBoxLayout(row);
    line2->setContentsMargins(14, 6, 14, 6);
    line2->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(localized("Check for updates automatically"), Fonts::text(13), Palette::primary()));
    detail_ = makeLabel(detailText(updates_, clock_.now()), Fonts::text(11), Palette::secondary(), true);
    detail_->setObjectName("updatesDetail");
    texts->addWidget(detail_);
    line2->addLayout(texts, 1);
    line2->addSpacing(12);
    line2->addWidget(controls, 0, Qt::AlignVCenter);
    row->setMinimumHeight(CardRow::kMinimumHeight);
    body()->addWidget(row);
    connect(&updates_, &Updates::changed, this, &UpdatesCard::refresh);
    refresh();
}

std::string UpdatesCard::detailText(const Updates& updates, Date now) {
    std::string status;
    if (!updates.isConfigured()) {
        status = localized("Only the Vorlane from vorlane.app updates itself");
    } else if (const auto& last = updates.lastChecked()) {
        status = localized("Last checked %@", {relativeDateText(*last, now)});
    } else {
        status = localized("Not checked yet");
    }
    return status + ". " + localized("Once a day Vorlane asks vorlane.app whether there is a newer version. Only the version number is sent");
}

void UpdatesCard::refresh() {
    const bool waiting = updates_.available().has_value();
    banner_->setVisible(waiting);
    divider_->setVisible(waiting);
    const bool configured = updates_.isConfigured();
    check_->setEnabled(configured);
    toggle_->setEnabled(configured);
    toggle_->setChecked(updates_.automaticChecks());
    if (detail_) detail_->setText(QString::fromStdString(detailText(updates_, clock_.now())));
}

}  // namespace vorlane
