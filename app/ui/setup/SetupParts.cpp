#include "app/ui/setup/SetupParts.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"

namespace vorlane {

SetupTitle::SetupTitle(AppModel& model, const std::string& title, std::optional<int> total, QWidget* parent)
    : QWidget(parent), model_(model), total_(total) {
    setObjectName("setupTitle");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* heading = makeLabel(title, Fonts::text(26, QFont::Medium), Palette::primary());
    heading->setObjectName("title");
    row->addWidget(heading, 0, Qt::AlignBaseline);
    counter_ = makeLabel("", Fonts::mono(15, QFont::DemiBold), Palette::secondary());
    counter_->setObjectName("counter");
    row->addWidget(counter_, 0, Qt::AlignBaseline);
    row->addStretch(1);
    refresh();
}

void SetupTitle::setTotal(std::optional<int> total) {
    total_ = total;
    refresh();
}

QString SetupTitle::counter() const { return counter_->text(); }

void SetupTitle::refresh() {
    const auto step = setupStep(model_.setupStage());
    if (!step) {
        counter_->clear();
        counter_->hide();
        return;
    }
    // Numbers, not a text of the tables: the same in every language.
    const int total = total_ ? *total_ : model_.setup().setupStepCount();
    counter_->setText(QString::number(*step) + "/" + QString::number(total));
    counter_->show();
}

SetupNav::SetupNav(AppModel& model, const std::string& nextTitle, QWidget* parent) : QWidget(parent) {
    setObjectName("setupNav");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(10);
    back_ = new SquareButton(localized("Back"));
    back_->setObjectName("back");
    next_ = new SquareButton(nextTitle, {.prominent = true});
    next_->setObjectName("next");
    // The model's stage changes replace the whole stage view: the moves run after this click.
    connect(back_, &QAbstractButton::clicked, this, [&model] { model.setup().previousSetupStage(); });
    connect(next_, &QAbstractButton::clicked, this, [&model] { model.setup().nextSetupStage(); });
    row->addWidget(back_);
    row->addWidget(next_);
    row->addStretch(1);
}

}  // namespace vorlane
