#include "app/ui/kit/Rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

PageHeader::PageHeader(const std::string& title, const std::string& subtitle, QWidget* actions, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 22, 20, 14);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(makeLabel(title, Fonts::text(26, QFont::Medium), Palette::primary()));
    // One line while there is room; beside wide actions, in a longer language, it wraps rather
    // than losing its end.
    subtitle_ = makeLabel(subtitle, Fonts::text(12), Palette::secondary(), true);
    subtitle_->setObjectName("subtitle");
    column->addWidget(subtitle_);
    row->addLayout(column, 1);
    if (actions) row->addWidget(actions);
}

void PageHeader::setSubtitle(const std::string& subtitle) {
    const QString text = QString::fromStdString(subtitle);
    if (subtitle_->text() != text) subtitle_->setText(text);
}

std::string PageHeader::subtitle() const { return subtitle_->text().toStdString(); }

CardRow::CardRow(const std::string& title, const std::optional<std::string>& detail, std::optional<int> labelWidth,
                 QWidget* control, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    const int extra = detail ? 6 : 0;
    row->setContentsMargins(14, extra, 14, extra);
    row->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    if (labelWidth) {
        column->addWidget(makeLabel(QString::fromStdString(title).toUpper().toStdString(),
                                    Fonts::mono(10, QFont::DemiBold), Palette::secondary()));
    } else {
        column->addWidget(makeLabel(title, Fonts::text(13), Palette::primary()));
    }
    if (detail) column->addWidget(makeLabel(*detail, Fonts::text(11), Palette::secondary(), true));
    if (labelWidth) {
        auto* holder = new QWidget;
        holder->setFixedWidth(*labelWidth);
        holder->setLayout(column);
        column->setContentsMargins(0, 0, 0, 0);
        row->addWidget(holder);
    } else {
        row->addLayout(column, 1);
        row->addSpacing(12);
    }
    if (control) row->addWidget(control, 0, Qt::AlignVCenter);
    if (labelWidth) row->addStretch(1);
    setMinimumHeight(kMinimumHeight);
}

}  // namespace vorlane
