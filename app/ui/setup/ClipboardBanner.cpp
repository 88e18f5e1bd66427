#include "app/ui/setup/ClipboardBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {

ClipboardBanner::ClipboardBanner(AppModel& model, const ProxyImport& found, QWidget* parent) : QWidget(parent) {
    setObjectName("clipboardBanner");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* symbol = new QLabel(Symbol::glyph("doc.on.clipboard"));
    symbol->setFont(Fonts::symbol(17));
    symbol->setTextFormat(Qt::PlainText);
    setTextColour(symbol, Palette::onLime());
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(localized("A proxy is on the clipboard"), Fonts::text(12, QFont::DemiBold), Palette::onLime()));
    // The found line as it is (no text of the tables), without the password.
    auto* line = makeLabel(ClipboardOffer::offerLine(found), Fonts::mono(11), Palette::onLime());
    line->setObjectName("found");
    texts->addWidget(line);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    dismiss_ = new SquareButton(localized("Not now"), {.onColor = true});
    dismiss_->setObjectName("notNow");
    connect(dismiss_, &QAbstractButton::clicked, this, [&model] { model.clipboardOffer().dismiss(); });
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    adopt_ = new SquareButton(localized("Add it"), {.onColor = true});
    adopt_->setObjectName("addIt");
    connect(adopt_, &QAbstractButton::clicked, this, [&model] { model.clipboardOffer().adoptClipboardProxy(); });
    row->addWidget(adopt_, 0, Qt::AlignVCenter);
}

void ClipboardBanner::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Palette::lime()()); }

}  // namespace vorlane
