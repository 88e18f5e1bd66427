#include "app/ui/proxies/TrustBlock.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/HelpButton.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Tag.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/proxies/ProxyMarks.h"

namespace vorlane {
namespace {

constexpr int kTrackHeight = 10;
constexpr int kMarkerWidth = 4;
constexpr std::uint32_t kTrackYellow = 0xE8C547;

// A finding: the bar of its level beside its title over its detail.
class FindingRow : public QWidget {
public:
    explicit FindingRow(const ExitScore::Finding& finding, QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QString::fromStdString("finding-" + finding.id));
        const bool serious = finding.level >= ExitScore::Finding::Level::warning;
        bar_ = serious ? Palette::amber() : Palette::grey();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(3 + 8, 0, 0, 0);
        column->setSpacing(1);
        column->addWidget(makeLabel(finding.title, Fonts::text(12, QFont::DemiBold), Palette::primary(), true));
        column->addWidget(makeLabel(finding.detail, Fonts::text(11), Palette::secondary(), true));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, 0, 3, height()), bar_()); }

private:
    PaletteColor bar_;
};

}  // namespace

double trustMarkerX(double width, int value) {
    return std::max(0.0, std::min(width * value / 100.0 - kMarkerWidth / 2.0, width - kMarkerWidth));
}

TrustBar::TrustBar(int value, QWidget* parent) : QWidget(parent), value_(value) {
    setObjectName("trustBar");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TrustBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient track(0, 0, width(), 0);
    const QColor stops[] = {Palette::red()(), Palette::amber()(), Palette::rgb(kTrackYellow), Palette::lime()(),
                            Palette::accent()()};
    for (int i = 0; i < 5; ++i) track.setColorAt(i / 4.0, stops[i]);
    painter.fillRect(QRectF(0, (kHeight - kTrackHeight) / 2.0, width(), kTrackHeight), track);
    painter.fillRect(QRectF(trustMarkerX(width(), value_), 0, kMarkerWidth, kHeight), Palette::primary());
}

TrustBlock::TrustBlock(const ExitScore& score, QWidget* parent) : QWidget(parent) {
    setObjectName("trustBlock");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(makeLabel(localized("TRUST SCORE"), Fonts::mono(10, QFont::DemiBold), Palette::secondary()));
    header->addWidget(new HelpButton(localized("Vorlane’s own estimate from several address databases: network type, VPN, proxy and Tor lists, abuse reports and whether the databases agree on the country. It isn’t the score of Binance or ChatGPT: each service uses its own data.")));
    header->addStretch(1);
    column->addLayout(header);

    auto* verdict = new QVBoxLayout;
    verdict->setSpacing(4);
    auto* valueRow = new QHBoxLayout;
    valueRow->setSpacing(10);
    auto* value = makeLabel(std::to_string(score.value), Fonts::mono(34, QFont::Bold), Palette::primary());
    value->setObjectName("scoreValue");
    valueRow->addWidget(value);
    TagLook chip = scoreLook(score.value);
    chip.font = Fonts::text(11, QFont::Bold);
    chip.sidePadding = 8;
    chip.endPadding = 4;
    auto* grade = new Tag(ProxyText::gradeWord(score), chip);
    grade->setObjectName("grade");
    valueRow->addWidget(grade, 0, Qt::AlignVCenter);
    valueRow->addStretch(1);
    verdict->addLayout(valueRow);
    auto* summary = new Lead(score.summary());
    summary->setObjectName("summary");
    verdict->addWidget(summary);
    column->addLayout(verdict);

    column->addWidget(new TrustBar(score.value));

    auto* scale = new QHBoxLayout;
    scale->setSpacing(0);
    const std::string marks[] = {localized("0 High risk"), "25", "50", "75", localized("100 Trustworthy")};
    for (std::size_t i = 0; i < std::size(marks); ++i) {
        if (i > 0) scale->addStretch(1);
        scale->addWidget(makeLabel(marks[i], Fonts::text(10), Palette::secondary()));
    }
    column->addLayout(scale);

    for (const auto& finding : score.findings) column->addWidget(new FindingRow(finding));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void TrustBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::cardBackground()());
    paintHairlineBox(painter, rect(), Palette::primary(0.10));
}

}  // namespace vorlane
