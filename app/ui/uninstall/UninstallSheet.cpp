#include "app/ui/uninstall/UninstallSheet.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/AlertPrompts.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/uninstall/UninstallStepRow.h"

namespace vorlane {
namespace {


PromptText confirmationOf(UninstallSheet::Step step) {
    if (step == UninstallSheet::Step::rules) {
        return {localized("Remove all apps and sites from Vorlane?"), "", localized("Remove rules"), localized("Cancel")};
    }
    return {localized("Delete all proxies and their passwords?"), "", localized("Remove proxies"), localized("Cancel")};
}

}  // namespace

UninstallSheet::UninstallSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("uninstallSheet");
    makeSheet(*this);
    setWindowTitle(QString::fromStdString(localized("Uninstall Vorlane")));
    setFixedWidth(kWidth);

    column_ = sheetColumn(*this, 16);
    column_->setSizeConstraint(QLayout::SetFixedSize);
    column_->addWidget(makeLabel(localized("Uninstall Vorlane"), Fonts::text(20, QFont::Bold), Palette::primary()));
    auto* lead = new Lead(localized(
        "Remove everything in this order. Only after that remove the Vorlane program: if you just "
        "delete the program, its service may keep running, and apps stay without internet."));
    lead->setFixedWidth(kWidth - 2 * kSheetPadding);
    column_->addWidget(lead);

    auto* card = new Card;
    card->setFixedWidth(kWidth - 2 * kSheetPadding);
    rows_ = {new UninstallStepRow(1, localized("Remove rules"),
                                  localized("Apps and sites go back to the internet directly.")),
             new UninstallStepRow(2, localized("Remove proxies"),
                                  localized("Proxies and their passwords are deleted from this computer.")),
             new UninstallStepRow(3, localized("Remove the Vorlane service"),
                                  localized("The Vorlane service stops and is removed with its files; then Vorlane asks whether its settings and history go too, and says how to remove the program."))};
    const char* names[] = {"rules", "proxies", "extension"};
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) card->body()->addWidget(new RowDivider);
        rows_[i]->setObjectName(names[i]);
        card->body()->addWidget(rows_[i]);
    }
    connect(rows_[0], &UninstallStepRow::removeClicked, this, [this] { askToConfirm(Step::rules); });
    connect(rows_[1], &UninstallStepRow::removeClicked, this, [this] { askToConfirm(Step::proxies); });
    connect(rows_[2], &UninstallStepRow::removeClicked, this, &UninstallSheet::removeExtension);
    column_->addWidget(card);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new SquareButton(localized("Close"));
    close->setObjectName("close");
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    buttons->addWidget(close);
    column_->addLayout(buttons);

    connect(&model_, &AppModel::profileChanged, this, &UninstallSheet::showState);
    showState();
}

void UninstallSheet::askToConfirm(Step step) {
    if (confirmation_) return;
    confirm_ = step;
    QPointer<UninstallSheet> self(this);
    confirmation_ = AlertPrompts::ask(confirmationOf(step), this, [self, step](bool confirmed) {
        if (!self) return;
        if (confirmed) {
            // The model's own notice reports a profile that could not be saved.
            if (step == Step::rules) {
                self->model_.removal().removeAllRules();
            } else {
                self->model_.proxies().removeAllProxies();
            }
        }
        self->confirm_.reset();
        self->confirmation_ = nullptr;
        self->showState();
    });
}

void UninstallSheet::removeExtension() {
    removing_ = true;
    error_.reset();
    showState();
    // The removal outlives the sheet: its answer reaches the sheet only while it is open.
    QPointer<UninstallSheet> self(this);
    model_.uninstall([self](std::optional<std::string> text) {
        if (!self) return;
        self->error_ = std::move(text);
        self->removing_ = false;
        self->showState();
    });
}

void UninstallSheet::showState() {
    using State = UninstallStepRow::State;
    const RoutingProfile& profile = model_.profile();
    rows_[0]->setState(profile.routes.empty() && profile.sites.empty() ? State::done : State::waiting);
    rows_[1]->setState(profile.proxies.empty() ? State::done : State::waiting);
    rows_[2]->setState(removing_ ? State::running : State::waiting);
    delete notice_;
    notice_ = nullptr;
    if (error_) {
        notice_ = new Notice(Notice::Kind::warning, *error_);
        notice_->setObjectName("notice");
        notice_->setFixedWidth(kWidth - 2 * kSheetPadding);
        column_->insertWidget(column_->count() - 1, notice_);
    }
}

}  // namespace vorlane
