#include "app/ui/setup/AddSiteSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/TextViews.h"
#include "engine/support/Text.h"

namespace vorlane {

AddSiteSheet::AddSiteSheet(Add add, QWidget* parent) : QDialog(parent), addFunction_(std::move(add)) {
    setObjectName("addSiteSheet");
    makeSheet(*this);
    setWindowTitle(QString::fromStdString(localized("Add a site")));
    setFixedWidth(kWidth);
    auto* column = sheetColumn(*this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(makeLabel(localized("Add a site"), Fonts::text(18, QFont::DemiBold), Palette::primary()));
    auto* lead = new Lead(localized("The site and its subdomains go this way in every app on this computer."));
    lead->setFixedWidth(kWidth - 40);
    column->addWidget(lead);
    field_ = new SquareField("wikipedia.org", false, [this] { submit(); });
    field_->setObjectName("site");
    column->addWidget(field_);
    errorText_ = makeLabel("", Fonts::text(11), Palette::amber(), true);
    errorText_->setObjectName("error");
    errorText_->setFixedWidth(kWidth - 40);
    column->addWidget(errorText_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* cancel = new SquareButton(localized("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    buttons->addWidget(cancel);
    add_ = new SquareButton(localized("Add"), {.prominent = true});
    add_->setObjectName("add");
    connect(add_, &QAbstractButton::clicked, this, &AddSiteSheet::submit);
    buttons->addWidget(add_);
    column->addLayout(buttons);
    connect(field_, &QLineEdit::textChanged, this, &AddSiteSheet::showState);
    showState();
    field_->setFocus();
}

void AddSiteSheet::submit() {
    // As typed: the add function reads and checks it.
    error_ = addFunction_(field_->value());
    if (!error_) {
        accept();
        return;
    }
    showState();
}

void AddSiteSheet::showState() {
    errorText_->setVisible(error_.has_value());
    errorText_->setText(error_ ? QString::fromStdString(*error_) : QString());
    add_->setEnabled(!text::trimSpaces(field_->value()).empty());
}

}  // namespace vorlane
