// The kit's widgets that keep what they measured or drew: every answer and picture must still be
// the one a widget freshly made in the same state gives, after the text, font, margins, position
// or colours change.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "app/ui/kit/CachedScrollBar.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/RouteLabel.h"
#include "app/ui/kit/TextWidths.h"

namespace vorlane {
namespace {

const QString kShort = QStringLiteral("Dropouts: none");
const QString kLong = QStringLiteral(
    "Dropouts: 3, 4 min in total. The proxy didn’t respond, the app had no network, there were no IP leaks");

struct Change {
    const char* name;
    std::function<void(QLabel&)> apply;
};

const Change kChanges[] = {
    {"longer text", [](QLabel& label) { label.setText(kLong); }},
    {"shorter text", [](QLabel& label) { label.setText(kShort); }},
    {"larger font", [](QLabel& label) { label.setFont(Fonts::text(18)); }},
    {"contents margins", [](QLabel& label) { label.setContentsMargins(30, 0, 30, 0); }},
    {"margin", [](QLabel& label) { label.setMargin(12); }},
    {"indent", [](QLabel& label) { label.setIndent(40); }},
};

// The label as makeLabel builds it, half way through a sentence.
void setUp(QLabel& label, const QString& text) {
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
    label.setFont(Fonts::text(12));
}

TEST(WrappedLabelTest, HeightForAWidthFollowsEveryChangeOfWhatItWasMeasuredFor) {
    for (const auto& change : kChanges) {
        WrappedLabel label;
        label.setWordWrap(true);
        setUp(label, QStringLiteral("Dropouts: 3, 4 min in total. The proxy didn’t respond"));
        for (int width : {120, 200, 300}) (void)label.heightForWidth(width);  // measured and kept

        change.apply(label);
        QLabel fresh;
        fresh.setWordWrap(true);
        setUp(fresh, label.text());
        fresh.setFont(label.font());
        fresh.setContentsMargins(label.contentsMargins());
        fresh.setMargin(label.margin());
        fresh.setIndent(label.indent());
        for (int width : {120, 200, 300}) {
            EXPECT_EQ(label.heightForWidth(width), fresh.heightForWidth(width)) << change.name << " at " << width;
        }
    }
}

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

TEST(ElidedLabelTest, SizeAndPaintFollowTheTextAndFontItShowsNow) {
    struct Row {
        const char* name;
        QString before;
        std::function<void(ElidedLabel&)> apply;
    };
    const Row rows[] = {
        {"a text that fitted grows past the width", kShort, [](ElidedLabel& label) { label.setText(kLong); }},
        {"a cut text shrinks to fit", kLong, [](ElidedLabel& label) { label.setText(kShort); }},
        {"a larger font no longer fits", QStringLiteral("Dropouts: none at all"),
         [](ElidedLabel& label) { label.setFont(Fonts::text(24)); }},
    };
    for (const auto& row : rows) {
        ElidedLabel label(row.before);
        label.setFont(Fonts::text(12));
        label.resize(160, 20);
        (void)label.sizeHint();
        (void)rendered(label);  // measured and kept

        row.apply(label);
        ElidedLabel fresh(label.text());
        fresh.setFont(label.font());
        fresh.resize(label.size());
        EXPECT_EQ(label.sizeHint(), fresh.sizeHint()) << row.name;
        EXPECT_EQ(label.minimumSizeHint(), fresh.minimumSizeHint()) << row.name;
        EXPECT_EQ(rendered(label), rendered(fresh)) << row.name;
    }
}

// Contents margins are room around the text: asked for in the size, and no ink drawn in them.
TEST(ElidedLabelTest, TheTextKeepsToTheContentsMargins) {
    ElidedLabel label(kShort);
    label.setFont(Fonts::text(12));
    const QSize bare = label.sizeHint();
    label.setContentsMargins(32, 12, 8, 0);
    EXPECT_EQ(label.sizeHint(), bare + QSize(40, 12));
    label.resize(label.sizeHint());
    const QImage image = rendered(label);
    const QRgb background = image.pixel(0, 0);
    int firstInk = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) firstInk = std::min(firstInk, x);
        }
    }
    EXPECT_GE(firstInk, 32);
    EXPECT_LT(firstInk, image.width());
}

// A kept width is the one measured afresh: per text and per font (size, weight, family), asked
// in any order and again.
TEST(TextWidthsTest, KeepsEachTextsWidthPerFont) {
    Fonts::install();
    const QFont fonts[] = {Fonts::text(12), Fonts::text(11), Fonts::text(12, QFont::DemiBold), Fonts::mono(10)};
    const QString texts[] = {"Berlin", "Not responding", "84ms", "", "Regular network", "München"};
    for (int pass = 0; pass < 2; ++pass) {
        for (const QFont& font : fonts) {
            for (const QString& text : texts) {
                const int fresh = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
                EXPECT_EQ(cachedTextWidth(text, font), fresh) << text.toStdString() << " in " << font.key().toStdString();
            }
        }
    }
}

// A route label drawn in the width it asks for shows all of it: the same pixels as in a box
// with room to spare (no "Tok… 250ms").
TEST(RouteLabelTest, ItsOwnWidthCutsNothing) {
    const QFont font = Fonts::text(12);
    for (const char* name : {"Tokyo", "Dubai", "Belgrade", "Tokyo residential", "Regular network"}) {
        RouteLabelContent content;
        content.name = name;
        content.extraText = "250ms";
        content.extra = RouteLabelContent::Extra::latency;
        const int width = routeLabelWidth(content, font);
        auto draw = [&](int boxWidth) {
            QImage image(boxWidth, 20, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            paintRouteLabel(painter, QRect(0, 0, boxWidth, 20), content, font);
            painter.end();
            return image.copy(0, 0, width, 20);
        };
        EXPECT_EQ(draw(width), draw(width + 100)) << name;
    }
}

TEST(CachedScrollBarTest, DrawsTheBarAsItStandsNowAfterEachChange) {
    struct Row {
        const char* name;
        std::function<void(QScrollBar&)> apply;
    };
    const Row rows[] = {
        {"scrolled", [](QScrollBar& bar) { bar.setValue(700); }},
        {"longer content", [](QScrollBar& bar) { bar.setRange(0, 4000); }},
        {"taller", [](QScrollBar& bar) { bar.resize(bar.width(), 600); }},
        {"disabled", [](QScrollBar& bar) { bar.setEnabled(false); }},
        {"other colours",
         [](QScrollBar& bar) {
             QPalette colours = bar.palette();
             colours.setColor(QPalette::Button, Qt::darkBlue);
             colours.setColor(QPalette::Window, Qt::darkGreen);
             bar.setPalette(colours);
         }},
    };
    const auto setUpBar = [](QScrollBar& bar) {
        bar.setRange(0, 1000);
        bar.setPageStep(300);
        bar.resize(14, 400);
    };
    for (const auto& row : rows) {
        CachedScrollBar bar(Qt::Vertical);
        setUpBar(bar);
        (void)rendered(bar);  // drawn and kept

        row.apply(bar);
        QScrollBar plain(Qt::Vertical);
        setUpBar(plain);
        row.apply(plain);
        EXPECT_EQ(rendered(bar), rendered(plain)) << row.name;
    }
}

}  // namespace
}  // namespace vorlane
