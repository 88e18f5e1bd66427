#include "app/ui/proxies/FactBlock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/HelpButton.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SymbolMark.h"
#include "app/ui/kit/Tag.h"
#include "app/ui/proxies/ProxyMarks.h"

namespace vorlane {

FactBlock::FactBlock(const std::string& title, const std::string& symbol, QWidget* parent) : QWidget(parent) {
    setObjectName("factBlock");
    setAccessibleName(QString::fromStdString(title));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(9);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(new SymbolMark(symbol, 13, Palette::accent()));
    heading->addWidget(makeLabel(title, Fonts::text(13, QFont::DemiBold), Palette::primary()), 1);
    column->addLayout(heading);
    content_ = new QVBoxLayout;
    content_->setSpacing(6);
    column->addLayout(content_);
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FactBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::cardBackground()());
    paintHairlineBox(painter, rect(), Palette::primary(0.10));
}

FactRow::FactRow(const std::string& title, const std::optional<std::string>& help, QWidget* value, QWidget* parent)
    : QWidget(parent) {
    setObjectName("factRow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* name = makeLabel(title, Fonts::text(11), Palette::secondary());
    name->setObjectName("factTitle");
    row->addWidget(name, 0, Qt::AlignTop);
    if (help) row->addWidget(new HelpButton(*help), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(0);
    if (value) row->addWidget(value, 0, Qt::AlignTop | Qt::AlignRight);
}

FactRow::FactRow(const ExitFacts::Line& line, QWidget* parent) : FactRow(line.title, line.help, factValue(line.value), parent) {}

QWidget* factValue(const ExitFacts::Value& value) {
    switch (value.style) {
        case ExitFacts::Value::Style::tag: return new Tag(value.text, shadeColour(value.shade));
        case ExitFacts::Value::Style::muted: return makeLabel(value.text, Fonts::text(11), Palette::secondary());
        case ExitFacts::Value::Style::mono: return makeLabel(value.text, Fonts::mono(12, QFont::DemiBold), Palette::primary());
        case ExitFacts::Value::Style::plain: break;
    }
    auto* label = makeLabel(value.text, Fonts::text(12, QFont::DemiBold), Palette::primary(), true);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

}  // namespace vorlane
