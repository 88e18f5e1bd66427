#include "app/ui/kit/Palette.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPalette>

#include "app/ui/kit/Appearance.h"

namespace vorlane {

PaletteColor::PaletteColor(const QColor& colour) : light_(colour.rgba()), dark_(colour.rgba()) {}

PaletteColor PaletteColor::of(const QColor& light, const QColor& dark) {
    PaletteColor colour;
    colour.kind_ = Kind::dynamic;
    colour.light_ = light.rgba();
    colour.dark_ = dark.rgba();
    return colour;
}

PaletteColor PaletteColor::fixed(std::uint32_t rgb) {
    PaletteColor colour;
    colour.kind_ = Kind::fixed;
    colour.light_ = colour.dark_ = Palette::rgb(rgb).rgba();
    return colour;
}

PaletteColor PaletteColor::dynamic(std::uint32_t light, std::uint32_t dark) {
    return of(Palette::rgb(light), Palette::rgb(dark));
}

PaletteColor PaletteColor::systemBacked(std::uint32_t dark, System light) {
    PaletteColor colour;
    colour.kind_ = Kind::systemBacked;
    colour.dark_ = Palette::rgb(dark).rgba();
    colour.system_ = light;
    return colour;
}

PaletteColor PaletteColor::withOpacity(double opacity) const {
    PaletteColor colour = *this;
    colour.opacity_ *= opacity;
    return colour;
}

QColor PaletteColor::resolve(bool dark) const {
    QColor colour;
    if (dark) {
        colour = QColor::fromRgba(dark_);
    } else if (kind_ != Kind::systemBacked) {
        colour = QColor::fromRgba(light_);
    } else {
        const QPalette& platform = Appearance::platformPalette();
        colour = platform.color(system_ == System::window ? QPalette::Window : QPalette::Base);
    }
    return opacity_ == 1.0 ? colour : Palette::withOpacity(colour, opacity_);
}

QColor PaletteColor::operator()() const { return resolve(Appearance::isDark()); }

namespace Palette {

// Function-local statics: built once, on first use, safely under concurrent first use.
const PaletteColor& windowBackground() {
    static const auto c = PaletteColor::systemBacked(0x0F1A2E, PaletteColor::System::window);
    return c;
}
const PaletteColor& cardBackground() {
    static const auto c = PaletteColor::systemBacked(0x172540, PaletteColor::System::control);
    return c;
}
const PaletteColor& lime() {
    static const auto c = PaletteColor::fixed(0xC8FF2E);
    return c;
}
const PaletteColor& onLime() {
    static const auto c = PaletteColor::fixed(0x16181B);
    return c;
}
const PaletteColor& graphite() {
    static const auto c = PaletteColor::fixed(0x1C1F23);
    return c;
}
const PaletteColor& accent() {
    static const auto c = PaletteColor::dynamic(0x6FAF00, 0xC8FF2E);
    return c;
}
const PaletteColor& blue() {
    static const auto c = PaletteColor::dynamic(0x1E9BD7, 0x5CC8FF);
    return c;
}
const PaletteColor& grey() {
    // Dark: light enough for text on a card (contrast 5:1).
    static const auto c = PaletteColor::dynamic(0x8A8F98, 0x8E949D);
    return c;
}
const PaletteColor& ink() {
    static const auto c = PaletteColor::dynamic(0x16181B, 0xE6E8EB);
    return c;
}
const PaletteColor& dropout() {
    static const auto c = PaletteColor::dynamic(0x16181B, 0xE6E8EB);
    return c;
}
const PaletteColor& red() {
    // Dark: light enough for text on a card (contrast 4.7:1).
    static const auto c = PaletteColor::dynamic(0xE5372C, 0xFF4F45);
    return c;
}
const PaletteColor& unprotected() {
    static const auto c = PaletteColor::dynamic(0xE5372C, 0xFF4F45);
    return c;
}
const PaletteColor& amber() {
    static const auto c = PaletteColor::dynamic(0xD99A0B, 0xFFC94D);
    return c;
}
const PaletteColor& faint() {
    static const auto c = PaletteColor::dynamic(0xB8BCC4, 0x4A4F57);
    return c;
}
const PaletteColor& track() {
    static const auto c = PaletteColor::dynamic(0xE6E8EB, 0x2A2E33);
    return c;
}

PaletteColor dynamic(std::uint32_t light, std::uint32_t dark) { return PaletteColor::dynamic(light, dark); }

QColor rgb(std::uint32_t value) {
    return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                           static_cast<int>(value & 0xFF));
}

PaletteColor primary(double opacity) {
    // The label colour of each appearance: near-black on light, near-white on dark.
    return PaletteColor::of(QColor(0, 0, 0, 217), QColor(255, 255, 255, 217)).withOpacity(opacity);
}
PaletteColor secondary() { return PaletteColor::of(QColor(60, 60, 67, 153), QColor(235, 235, 245, 153)); }
PaletteColor tertiary() { return PaletteColor::of(QColor(60, 60, 67, 77), QColor(235, 235, 245, 77)); }

double contrast(const QColor& text, const QColor& background) {
    // Relative luminance of an sRGB colour, its channels made linear first.
    const auto luminance = [](double r, double g, double b) {
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double alpha = text.alphaF();
    const auto over = [alpha](double front, double back) { return front * alpha + back * (1 - alpha); };
    const double back = luminance(background.redF(), background.greenF(), background.blueF());
    const double front = luminance(over(text.redF(), background.redF()), over(text.greenF(), background.greenF()),
                                   over(text.blueF(), background.blueF()));
    return (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05);
}

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

PaletteColor withOpacity(const PaletteColor& colour, double opacity) { return colour.withOpacity(opacity); }

}  // namespace Palette
}  // namespace vorlane
