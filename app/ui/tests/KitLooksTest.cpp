// The pure rules of the view kit: palette values, button colours, segment and toggle geometry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareToggle.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {
namespace {

class Appearances : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Appearance::setDark(GetParam()); }
    void TearDown() override { Appearance::setDark(false); }
};

TEST(PaletteTest, ValuesFollowTheAppearanceAndSystemBackedOnesUseThePlatformWhenLight) {
    struct Row {
        const char* name;
        const PaletteColor& colour;
        QColor light;
        QColor dark;
    };
    const QColor platformWindow = QGuiApplication::palette().color(QPalette::Window);
    const QColor platformBase = QGuiApplication::palette().color(QPalette::Base);
    const Row rows[] = {
        {"accent", Palette::accent(), QColor(0x6F, 0xAF, 0x00), QColor(0xC8, 0xFF, 0x2E)},
        {"ink", Palette::ink(), QColor(0x16, 0x18, 0x1B), QColor(0xE6, 0xE8, 0xEB)},
        {"dropout", Palette::dropout(), QColor(0x16, 0x18, 0x1B), QColor(0xE6, 0xE8, 0xEB)},
        {"red", Palette::red(), QColor(0xE5, 0x37, 0x2C), QColor(0xFF, 0x4F, 0x45)},
        {"lime (fixed)", Palette::lime(), QColor(0xC8, 0xFF, 0x2E), QColor(0xC8, 0xFF, 0x2E)},
        {"graphite (fixed)", Palette::graphite(), QColor(0x1C, 0x1F, 0x23), QColor(0x1C, 0x1F, 0x23)},
        {"track", Palette::track(), QColor(0xE6, 0xE8, 0xEB), QColor(0x2A, 0x2E, 0x33)},
        {"windowBackground", Palette::windowBackground(), platformWindow, QColor(0x0F, 0x1A, 0x2E)},
        {"cardBackground", Palette::cardBackground(), platformBase, QColor(0x17, 0x25, 0x40)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.colour.resolve(false), row.light) << row.name;
        EXPECT_EQ(row.colour.resolve(true), row.dark) << row.name;
    }
    // Entries of equal value stay distinct entries.
    EXPECT_NE(&Palette::dropout(), &Palette::ink());
    EXPECT_NE(&Palette::unprotected(), &Palette::red());
}

// In the dark appearance every colour the app writes text in reads on the window and on a card.
// (The tertiary grey is for hints, placeholders and axis marks, not for text to read.)
TEST(PaletteTest, DarkTextColoursReadOnEveryBackground) {
    Appearance::setDark(true);
    const struct {
        const char* name;
        QColor colour;
    } texts[] = {
        {"primary", Palette::primary()},   {"secondary", Palette::secondary()}, {"ink", Palette::ink()()},
        {"accent", Palette::accent()()},   {"blue", Palette::blue()()},         {"grey", Palette::grey()()},
        {"red", Palette::red()()},         {"amber", Palette::amber()()},       {"unprotected", Palette::unprotected()()},
        {"dropout", Palette::dropout()()},
    };
    const struct {
        const char* name;
        QColor colour;
    } backgrounds[] = {{"window", Palette::windowBackground()()}, {"card", Palette::cardBackground()()}};
    for (const auto& background : backgrounds) {
        for (const auto& text : texts) {
            EXPECT_GE(Palette::contrast(text.colour, background.colour), 4.5) << text.name << " on " << background.name;
        }
    }
    Appearance::setDark(false);
    EXPECT_NEAR(Palette::contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(Palette::contrast(QColor(0, 0, 0, 0), Qt::white), 1.0, 1e-9);
}

// What stock widgets and rich-text labels paint from: the application's palette in the dark
// appearance. Every text and link role reads on every background role it is drawn over.
TEST(PaletteTest, DarkApplicationPaletteTextAndLinkRolesRead) {
    Appearance::setDark(true);
    const QPalette colours = QGuiApplication::palette();
    const struct {
        const char* name;
        QPalette::ColorRole role;
    } texts[] = {{"window text", QPalette::WindowText}, {"text", QPalette::Text},
                 {"button text", QPalette::ButtonText}, {"tooltip text", QPalette::ToolTipText},
                 {"link", QPalette::Link},              {"visited link", QPalette::LinkVisited}},
      backgrounds[] = {{"window", QPalette::Window}, {"base", QPalette::Base}, {"button", QPalette::Button},
                       {"tooltip", QPalette::ToolTipBase}};
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto& background : backgrounds) {
            for (const auto& text : texts) {
                EXPECT_GE(Palette::contrast(colours.color(group, text.role), colours.color(group, background.role)), 4.5)
                    << text.name << " on " << background.name << " (group " << group << ")";
            }
        }
    }
    Appearance::setDark(false);
}

TEST(PaletteTest, DynamicAndRgbBuildColoursFromNumbers) {
    const auto pill = Palette::dynamic(0xFFFFFF, 0x16181B);
    EXPECT_EQ(pill.resolve(false), QColor(Qt::white));
    EXPECT_EQ(pill.resolve(true), QColor(0x16, 0x18, 0x1B));
    EXPECT_EQ(Palette::rgb(0x9BD85A), QColor(155, 216, 90));
    EXPECT_EQ(Palette::rgb(0xFF9BD85A), QColor(155, 216, 90));  // bits above 23 ignored
    EXPECT_EQ(Palette::rgb(0x9BD85A).alpha(), 255);
}

TEST_P(Appearances, ToneColoursComeFromThePalette) {
    EXPECT_EQ(toneColor(Tone::proxy), Palette::accent()());
    EXPECT_EQ(toneColor(Tone::blocked), Palette::ink()());
    EXPECT_EQ(toneColor(Tone::direct), Palette::grey()());
    EXPECT_EQ(toneColor(Tone::bypass), Palette::blue()());
    EXPECT_EQ(toneColor(Tone::warning), Palette::amber()());
    EXPECT_EQ(toneColor(Tone::outage), Palette::red()());
    EXPECT_EQ(toneColor(Tone::neutral), Palette::secondary()());
}

TEST_P(Appearances, SquareButtonColoursByTheFirstRuleThatApplies) {
    const QColor white(Qt::white);
    struct Row {
        const char* name;
        ButtonFlags flags;
        bool pressed;
        bool enabled;
        QColor text;
        QColor fill;
        std::optional<QColor> border;
        double opacity;
    };
    const Row rows[] = {
        {"on colour wins over prominent", {true, true, false, false}, false, true, Palette::onLime()(), white, {}, 1.0},
        {"on colour pressed", {false, true, false, false}, true, true, Palette::onLime()(), Palette::withOpacity(white, 0.8), {}, 1.0},
        {"prominent", {true, false, false, false}, false, true, Palette::onLime()(), Palette::lime()(), {}, 1.0},
        {"prominent disabled keeps lime", {true, false, false, false}, false, false, Palette::onLime()(), Palette::lime()(), {}, 0.6},
        {"prominent pressed", {true, false, false, false}, true, true, Palette::onLime()(), Palette::withOpacity(Palette::lime()(), 0.8), {}, 1.0},
        {"plain", {}, false, true, Palette::primary(0.9), Palette::primary(0.05), Palette::primary(0.08), 1.0},
        {"plain pressed", {}, true, true, Palette::primary(0.9), Palette::primary(0.12), Palette::primary(0.08), 1.0},
        {"plain disabled", {}, false, false, Palette::primary(0.35), Palette::primary(0.05), Palette::primary(0.08), 0.6},
        {"selected", {false, false, true, false}, false, true, Palette::primary(0.9), Palette::primary(0.12), Palette::primary(0.25), 1.0},
        {"selected pressed keeps its fill", {false, false, true, false}, true, true, Palette::primary(0.9), Palette::primary(0.12), Palette::primary(0.25), 1.0},
        {"selected and borderless", {false, false, true, true}, false, true, Palette::primary(0.9), Palette::primary(0.12), {}, 1.0},
    };
    for (const auto& row : rows) {
        const ButtonLook look = squareButtonLook(row.flags, row.pressed, row.enabled);
        EXPECT_EQ(look.text, row.text) << row.name;
        EXPECT_EQ(look.fill, row.fill) << row.name;
        EXPECT_EQ(look.border, row.border) << row.name;
        EXPECT_DOUBLE_EQ(look.opacity, row.opacity) << row.name;
    }
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, Appearances, ::testing::Bool());

TEST(SquareToggleTest, KnobSitsThreePixelsInAtEitherEnd) {
    EXPECT_EQ(toggleKnobRect(0), QRectF(3, 3, 14, 14));
    EXPECT_EQ(toggleKnobRect(1), QRectF(21, 3, 14, 14));
}

TEST(SquareToggleTest, AClickFlipsItAndTheKnobLandsAtOnceWithoutAnimations) {
    Appearance::setAnimationsEnabled(false);
    SquareToggle toggle;
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), 1.0);
    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), 0.0);
    EXPECT_EQ(toggle.sizeHint(), QSize(38, 20));
}

}  // namespace
}  // namespace vorlane
