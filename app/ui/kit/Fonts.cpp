#include "app/ui/kit/Fonts.h"

#include <algorithm>

#include <QFontDatabase>
#include <QString>

namespace vorlane::Fonts {
namespace {

constexpr const char* kTextFamily = "Inter";
constexpr const char* kMonoFamily = "JetBrains Mono";
constexpr const char* kSymbolFamily = "Material Icons";
constexpr const char* kEmojiFamily = "Noto Color Emoji";

constexpr const char* kFiles[] = {
    "/usr/share/fonts/opentype/inter/Inter-Regular.otf",
    "/usr/share/fonts/opentype/inter/Inter-Medium.otf",
    "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf",
    "/usr/share/fonts/opentype/inter/Inter-Bold.otf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-SemiBold.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf",
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

QFont make(const char* family, double pixels, QFont::Weight weight, QFont::StyleHint hint) {
    QFont font(QString::fromLatin1(family));
    font.setStyleHint(hint);
    font.setPixelSize(std::max(1, static_cast<int>(pixels + 0.5)));
    font.setWeight(weight);
    return font;
}

}  // namespace

void install() {
    static const bool installed = [] {
        for (const char* file : kFiles) QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    (void)installed;
}

QFont text(double pixels, QFont::Weight weight) { return make(kTextFamily, pixels, weight, QFont::SansSerif); }
QFont mono(double pixels, QFont::Weight weight) { return make(kMonoFamily, pixels, weight, QFont::Monospace); }

QFont symbol(double pixels) {
    // The icon font draws a glyph in 20 of its 24 units: the font is sized so that the glyph
    // itself has the size asked for.
    QFont font = make(kSymbolFamily, pixels * 1.2, QFont::Normal, QFont::AnyStyle);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont emoji(double pixels) { return make(kEmojiFamily, pixels, QFont::Normal, QFont::AnyStyle); }

}  // namespace vorlane::Fonts
