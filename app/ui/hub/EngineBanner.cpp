#include "app/ui/hub/EngineBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SymbolMark.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {
namespace {
constexpr int kPadding = 14;
constexpr int kSpacing = 12;
constexpr double kFillOpacity = 0.1;
constexpr double kBorderOpacity = 0.35;
}  // namespace

bool engineNotRouting(const AppModel& model) { return model.protection().notRouting(); }

bool keyringBannerShown(const AppModel& model) {
    return model.keyringUnavailable() && model.availability().isRunning() && !engineNotRouting(model);
}

EngineBannerContent engineBannerContent(const AppModel& model) {
    EngineBannerContent content;
    if (keyringBannerShown(model)) {
        content.symbol = "exclamationmark.triangle.fill";
        content.title = localized("Proxy passwords aren't kept");
        content.label = localized("No keyring answers in this desktop session, so the passwords of your proxies are lost "
                                  "when Vorlane quits. Start your desktop's keyring (for example GNOME Keyring) and open "
                                  "Vorlane again.");
        content.action = EngineBannerContent::Action::none;
        return content;
    }
    if (engineNotRouting(model)) {
        content.symbol = "shield.slash";
        content.title = localized("Vorlane is not routing");
        content.label = localized("The Vorlane service runs, but no traffic of this computer reaches it");
        content.action = EngineBannerContent::Action::none;
        return content;
    }
    const auto kind = model.availability().kind();
    const bool paused = model.isPaused();
    content.symbol = paused ? "pause.circle" : "shield.slash";
    content.title = paused                                              ? localized("Vorlane is paused")
                    : kind == EngineAvailability::Kind::needsApproval ? localized("Allow the Vorlane service")
                                                                       : localized("Vorlane service");
    content.label = model.protection().engineLabel();
    content.action = paused                                              ? EngineBannerContent::Action::resume
                     : kind == EngineAvailability::Kind::needsApproval ? EngineBannerContent::Action::approve
                     : kind == EngineAvailability::Kind::failed         ? EngineBannerContent::Action::retry
                     : model.protection().serviceRemoved()              ? EngineBannerContent::Action::none
                                                                        : EngineBannerContent::Action::wait;
    return content;
}

void askForEngineApproval(AppModel& model) { model.engineControl().openApproval(); }

EngineBanner::EngineBanner(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("engineBanner");
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row_->setSpacing(kSpacing);
    content_ = engineBannerContent(model_);
    build();
}

void EngineBanner::refresh() {
    auto content = engineBannerContent(model_);
    if (content == content_) return;
    content_ = std::move(content);
    build();
}

void EngineBanner::build() {
    while (QLayoutItem* item = row_->takeAt(0)) {
        delete item->widget();  // rebuilt only from a deferred refresh, never inside its own click
        delete item;
    }
    const QColor warning = toneColor(Tone::warning);
    row_->addWidget(new SymbolMark(content_.symbol, 22, warning, 0, this), 0, Qt::AlignVCenter);
    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(makeLabel(content_.title, Fonts::text(13, QFont::DemiBold), Palette::primary()));
    column->addWidget(makeLabel(content_.label, Fonts::text(12), Palette::secondary()));
    row_->addWidget(texts, 1);

    SquareButton* button = nullptr;
    switch (content_.action) {
        case EngineBannerContent::Action::resume:
            button = new SquareButton(localized("Resume"), {}, this);
            connect(button, &QAbstractButton::clicked, this, [this] { model_.engineControl().setPaused(false); });
            break;
        case EngineBannerContent::Action::approve:
            button = new SquareButton(localized("Ask for the password again"), {}, this);
            connect(button, &QAbstractButton::clicked, this, [this] { askForEngineApproval(model_); });
            break;
        case EngineBannerContent::Action::retry:
            button = new SquareButton(localized("Retry"), {}, this);
            connect(button, &QAbstractButton::clicked, this, [this] { model_.engineControl().reactivateEngine(); });
            break;
        case EngineBannerContent::Action::wait:
            button = new SquareButton("", {.borderless = true}, this);
            button->setBusy(true);
            button->setEnabled(false);
            break;
        case EngineBannerContent::Action::none:
            break;
    }
    if (button) {
        button->setObjectName("bannerAction");
        row_->addWidget(button, 0, Qt::AlignVCenter);
    }
    update();
}

void EngineBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor warning = toneColor(Tone::warning);
    painter.fillRect(rect(), Palette::withOpacity(warning, kFillOpacity));
    paintHairlineBox(painter, rect(), Palette::withOpacity(warning, kBorderOpacity));
}

}  // namespace vorlane
