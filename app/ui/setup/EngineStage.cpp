#include "app/ui/setup/EngineStage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/hub/EngineBanner.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/setup/SetupParts.h"
#include "app/ui/setup/StageColumn.h"

namespace vorlane {

EngineScreen::EngineScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("engineScreen");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new SetupTitle(model_, localized("Set up Vorlane")));
    // Only the installed service, which outlives the app, is put in place with an administrator's
    // password; where the app or the command that started it runs the service, nothing asks.
    installed_ = model_.environment().serviceOutlivesApp;
    column->addWidget(new Lead(
        installed_ ? localized("Vorlane works as a system service: it sits between apps and the internet and controls how "
                               "each app goes online. Installing the service takes an administrator’s password, once.")
                   : localized("Vorlane works as a system service: it sits between apps and the internet and controls how "
                               "each app goes online. Here the service runs while Vorlane runs, and nothing asks for a "
                               "password.")));
    column->addWidget(new Notice(Notice::Kind::info,
                                 localized("Vorlane doesn’t collect analytics or telemetry. It sends data only to check "
                                           "your proxies and to look for updates.")));
    auto* card = new Card;
    card->setObjectName("engineStatus");
    status_ = new QWidget;
    statusColumn_ = new QVBoxLayout(status_);
    statusColumn_->setContentsMargins(14, 14, 14, 14);
    statusColumn_->setSpacing(10);
    card->body()->addWidget(status_);
    column->addWidget(card);
    nav_ = new SetupNav(model_, localized("Next"));
    column->addWidget(nav_);
    refresh();
    connect(&model_, &AppModel::availabilityChanged, this, [this] {
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(0, this, &EngineScreen::refresh);
    });
}

void EngineScreen::refresh() {
    pending_ = false;
    const auto& availability = model_.availability();
    const std::string label = model_.protection().engineLabel();
    if (static_cast<int>(availability.kind()) == shownKind_ && label == shownLabel_) return;
    shownKind_ = static_cast<int>(availability.kind());
    shownLabel_ = label;
    clearColumn(statusColumn_);
    if (availability.isRunning()) {
        auto* line = new QWidget;
        line->setObjectName("running");
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* mark = new QLabel(Symbol::glyph("checkmark"));
        mark->setFont(Fonts::symbol(14));
        setTextColour(mark, Palette::accent());
        row->addWidget(mark);
        row->addWidget(makeLabel(localized("The Vorlane service is running."), Fonts::text(13, QFont::Medium), Palette::accent()));
        row->addStretch(1);
        statusColumn_->addWidget(line);
        return;
    }
    auto* guidance = makeLabel(
        installed_ ? localized("Your system asks for an administrator’s password to install the Vorlane service. Enter it "
                               "in the window that opens. Closed that window? Ask again with the button below. Vorlane "
                               "notices by itself once the service runs.")
                   : localized("The Vorlane service starts with Vorlane. Vorlane notices by itself once it runs. If it "
                               "doesn’t, try again, or quit Vorlane and start it again the way you started it."),
        Fonts::text(13), Palette::primary(), true);
    guidance->setObjectName("guidance");
    statusColumn_->addWidget(guidance);
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The installed service's install waits for the administrator's password: the button asks
    // for it again.
    if (installed_) {
        auto* ask = new SquareButton(localized("Ask for the password again"), {.prominent = true});
        ask->setObjectName("askAgain");
        connect(ask, &QAbstractButton::clicked, this, [this] { askForEngineApproval(model_); });
        row->addWidget(ask, 0, Qt::AlignVCenter);
    }
    if (availability.kind() == EngineAvailability::Kind::failed || !installed_) {
        auto* retry = new SquareButton(localized("Try again"));
        retry->setObjectName("tryAgain");
        connect(retry, &QAbstractButton::clicked, this, [this] { model_.engineControl().reactivateEngine(); });
        row->addWidget(retry, 0, Qt::AlignVCenter);
    }
    auto* state = makeLabel(label, Fonts::text(11), Palette::secondary());
    state->setObjectName("engineLabel");
    row->addWidget(state, 1, Qt::AlignVCenter);
    statusColumn_->addWidget(actions);
    if (!installed_) return;
    statusColumn_->addWidget(new Lead(localized("No password window appeared? Asking for it takes the desktop’s polkit agent, which most "
                                                "desktops run by themselves. Without one, an administrator can install the service from a "
                                                "terminal. If nothing helps, quit Vorlane and open it again.")));
}

}  // namespace vorlane
