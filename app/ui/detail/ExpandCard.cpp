#include "app/ui/detail/ExpandCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PlainButton.h"
#include "app/ui/kit/SymbolMark.h"

namespace vorlane {
ExpandCard::ExpandCard(bool open, std::string symbol, const std::string& title, const std::optional<std::string>& note,
                       const std::string& value, QWidget* content, QWidget* parent)
    : Card(parent), open_(open), content_(content) {
    auto* header = new PlainButton;
    header->setObjectName("header");
    header->setFixedHeight(36);
    auto* row = header->row();
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolMark(std::move(symbol), 12, Palette::secondary()));
    auto* titleLabel = makeLabel(title, Fonts::text(12), Palette::primary());
    titleLabel->setObjectName("title");
    row->addWidget(titleLabel, 1);
    if (note) {
        auto* noteLabel = makeLabel(*note, Fonts::text(11), Palette::secondary());
        noteLabel->setObjectName("note");
        noteLabel->setMinimumWidth(noteLabel->sizeHint().width());
        row->addWidget(noteLabel);
    }
    row->addSpacing(6);
    auto* valueLabel = makeLabel(value, Fonts::mono(11), Palette::secondary());
    valueLabel->setObjectName("value");
    valueLabel->setMinimumWidth(valueLabel->sizeHint().width());
    row->addWidget(valueLabel);
    chevron_ = new SymbolMark("chevron.down", 11, Palette::tertiary(), open ? 180 : 0);
    row->addWidget(chevron_);
    header_ = header;
    body()->addWidget(header);
    divider_ = new RowDivider;
    body()->addWidget(divider_);
    body()->addWidget(content_);
    divider_->setVisible(open_);
    content_->setVisible(open_);
    connect(header, &QAbstractButton::clicked, this, [this] {
        setOpen(!open_);
        emit toggled(open_);
    });
}

void ExpandCard::setOpen(bool open) {
    open_ = open;
    divider_->setVisible(open);
    content_->setVisible(open);
    chevron_->setDegrees(open ? 180 : 0);
}

}  // namespace vorlane
