#include "app/ui/updates/HeldBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"

namespace vorlane {

bool HeldBanner::offersResume(std::optional<Date> since, Date now) {
    if (!since) return true;
    return now - *since > kResumeAfter;
}

HeldBanner::HeldBanner(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("heldBanner");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    row->addWidget(new BusyMark(Palette::primary(), 12, this), 0, Qt::AlignVCenter);
    text_ = makeLabel(localized("Pinned apps are paused while Vorlane updates, so nothing connects without protection"),
                      Fonts::text(12, QFont::Medium), Palette::primary(), true);
    text_->setObjectName("heldText");
    row->addWidget(text_, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    resume_ = new SquareButton(localized("Resume without protection"));
    resume_->setObjectName("resumeHeld");
    connect(resume_, &QAbstractButton::clicked, this, [this] { model_.engine().heldApps().resumeHeldApps(); });
    row->addWidget(resume_, 0, Qt::AlignVCenter);
    tick_.setInterval(kTickMilliseconds);
    connect(&tick_, &QTimer::timeout, this, &HeldBanner::evaluate);
    connect(&model_, &AppModel::heldForUpdateChanged, this, &HeldBanner::evaluate);
    // A banner a panel has let go of (deleted later) may outlive the model: it stops looking.
    connect(&model_, &QObject::destroyed, this, [this] { tick_.stop(); });
    evaluate();
}

void HeldBanner::evaluate() {
    const bool held = !model_.heldForUpdate().empty();
    resume_->setVisible(held && offersResume(model_.engine().heldApps().heldSince(), model_.now()));
    if (held && !tick_.isActive()) tick_.start();
    if (!held) tick_.stop();
    if (parentWidget() || !held) setVisible(held);
}

void HeldBanner::paintEvent(QPaintEvent*) {
    QColor amber = Palette::amber()();
    amber.setAlphaF(0.18f);
    QPainter(this).fillRect(rect(), amber);
}

}  // namespace vorlane
