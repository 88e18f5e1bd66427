#include "app/ui/hub/NoticeBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SymbolMark.h"

namespace vorlane {
namespace {
constexpr int kTextPixels = 12;
constexpr int kMaxLines = 2;
constexpr double kMaterialOpacity = 0.94;
}  // namespace

NoticeBar::NoticeBar(QWidget* parent) : QWidget(parent) {
    setObjectName("noticeBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(8);
    row->addWidget(new SymbolMark("info.circle", 14, Palette::primary(), 0, this), 0, Qt::AlignTop);
    label_ = makeLabel("", Fonts::text(kTextPixels), Palette::primary(), true, this);
    label_->setMaximumHeight(kMaxLines * QFontMetrics(Fonts::text(kTextPixels)).lineSpacing());
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(label_, 1);
}

void NoticeBar::setText(const std::string& text) { label_->setText(QString::fromStdString(text)); }

QString NoticeBar::text() const { return label_->text(); }

void NoticeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::withOpacity(Palette::windowBackground()(), kMaterialOpacity));
    painter.fillRect(QRect(0, 0, width(), 1), Palette::primary(0.08));
}

}  // namespace vorlane
