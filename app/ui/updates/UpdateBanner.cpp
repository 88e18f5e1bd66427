#include "app/ui/updates/UpdateBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/model/updates/Updates.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {

// The Update button: lime text on a small rounded onLime plate, no system look.
class PlateButton final : public QPushButton {
public:
    explicit PlateButton(const QString& title, QWidget* parent = nullptr) : QPushButton(title, parent) {
        setFont(Fonts::text(11, QFont::Bold));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(22);
        setFixedWidth(fontMetrics().horizontalAdvance(title) + 2 * 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::onLime()());
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
        painter.setPen(Palette::lime()());
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

UpdateBanner::UpdateBanner(Updates& updates, QWidget* parent) : QWidget(parent), updates_(updates) {
    setObjectName("updateBanner");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSide, 0, kSide, 0);
    row->setSpacing(8);
    auto* symbol = new QLabel(Symbol::glyph("arrow.down.circle.fill"));
    symbol->setFont(Fonts::symbol(14));
    setTextColour(symbol, Palette::onLime());
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    text_ = makeLabel("", Fonts::text(12, QFont::DemiBold), Palette::onLime());
    text_->setObjectName("updateText");
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(8);
    button_ = new PlateButton(QString::fromStdString(localized("Update")), this);
    button_->setObjectName("updateButton");
    // The person's own check: the app comes to the front and the updater shows what it finds.
    connect(button_, &QPushButton::clicked, this, [this] { updates_.checkNow(); });
    row->addWidget(button_, 0, Qt::AlignVCenter);
    connect(&updates_, &Updates::changed, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::refresh() {
    const auto& available = updates_.available();
    if (available) text_->setText(QString::fromStdString(localized("Version %@ is out", {*available})));
    // (A banner without a parent is shown by whoever holds it, never as a window of its own.)
    if (parentWidget() || !available) setVisible(available.has_value());
}

void UpdateBanner::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Palette::lime()()); }

}  // namespace vorlane
