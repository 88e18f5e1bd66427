#include "app/ui/setup/DoneStage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/setup/SetupParts.h"
#include "app/ui/setup/StageColumn.h"

namespace vorlane {
namespace {

// The lime header band.
class LimeBand : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::lime()()); }
};

}  // namespace

DoneScreen::DoneScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("doneScreen");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* header = new LimeBand;
    header->setObjectName("allSet");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(16);
    auto* shield = new QLabel(Symbol::glyph("checkmark.shield.fill"));
    shield->setFont(Fonts::symbol(30));
    setTextColour(shield, Palette::onLime());
    row->addWidget(shield, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(makeLabel(localized("All set"), Fonts::mono(22, QFont::Bold), Palette::onLime()));
    pinned_ = makeLabel("", Fonts::text(12), Palette::onLime(), true);
    pinned_->setObjectName("pinned");
    texts->addWidget(pinned_);
    row->addLayout(texts, 1);
    column->addWidget(header);

    warnings_ = new QVBoxLayout;
    warnings_->setSpacing(18);
    column->addLayout(warnings_);
    nav_ = new SetupNav(model_, localized("Finish"));
    column->addWidget(nav_);

    for (auto signal : {&AppModel::availabilityChanged, &AppModel::statusChanged, &AppModel::profileChanged,
                        &AppModel::runningChanged, &AppModel::launchesChanged, &AppModel::setupPicksChanged,
                        &AppModel::setupGoalsChanged}) {
        connect(&model_, signal, this, &DoneScreen::scheduleRefresh);
    }
    refresh();
}

void DoneScreen::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (pending_) refresh();
    });
}

void DoneScreen::refresh() {
    pending_ = false;
    auto summary = setupSummary(model_.setupSummaryFacts());
    pinned_->setText(QString::fromStdString(
        localized("Pinned: %lld. Vorlane keeps watching and shows on the Protection page what each app sees.",
                  {static_cast<long long>(summary.pinned)})));
    if (built_ && summary == summary_) return;
    built_ = true;
    summary_ = std::move(summary);
    clearColumn(warnings_);
    auto warn = [this](const char* name, const std::string& text) {
        auto* notice = new Notice(Notice::Kind::warning, text);
        notice->setObjectName(name);
        warnings_->addWidget(notice);
    };
    if (summary_.engineNotRunning) {
        warn("engineWarning", localized("The Vorlane service isn’t running yet, so nothing is pinned for real. Allow it when the "
                                        "system asks for your password: Vorlane notices by itself."));
    }
    if (summary_.noProxy) {
        warn("proxyWarning", localized("No proxy added yet. Until there is one, apps meant for one country use the "
                                       "regular network. You can add a proxy on the Proxies page."));
    }
    if (summary_.killSwitch) {
        warn("killSwitchWarning",
             localized("Your VPN has a kill switch that blocks every connection not going through it, so apps set to "
                       "Around VPN stay offline. Turn the kill switch off, or allow local network access or split "
                       "tunnelling in the VPN’s settings."));
    }
    if (summary_.restart.empty()) return;
    auto* card = new Card;
    card->setObjectName("restartCard");
    auto* inner = new QWidget;
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(14, 14, 14, 14);
    list->setSpacing(0);
    auto* heading = makeLabel(localized("Restart apps that were already open"), Fonts::text(13, QFont::DemiBold),
                              Palette::primary());
    heading->setContentsMargins(0, 0, 0, 8);
    list->addWidget(heading);
    bool first = true;
    for (const auto& route : summary_.restart) {
        if (!first) list->addWidget(new RowDivider);
        first = false;
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(10);
        // The icon of the app's desktop entry when the folders' last read knows it.
        const auto& installed = model_.installedApps();
        const auto* entry = installed ? installed->withID(route.application.mainSigningID) : nullptr;
        auto* icon = new AppIcon(entry ? entry->entry : route.application.bundlePath, 20);
        icon->setIcon(entry ? entry->icon : "", route.application.name);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(makeLabel(route.application.name, Fonts::text(12, QFont::DemiBold), Palette::primary()), 0,
                       Qt::AlignVCenter);
        row->addStretch(1);
        auto* restart = new SquareButton(localized("Restart"));
        restart->setObjectName("restart");
        const Uuid id = route.id;
        connect(restart, &QAbstractButton::clicked, this, [this, id] { model_.apps().open(id); });
        row->addWidget(restart, 0, Qt::AlignVCenter);
        list->addWidget(line);
    }
    card->body()->addWidget(inner);
    warnings_->addWidget(card);
}

}  // namespace vorlane
