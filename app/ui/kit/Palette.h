#pragma once
// The app's named colours. Most have a light and a dark value chosen when they are resolved,
// from the appearance in force (Appearance.h); two fall back to the platform's own window and
// control backgrounds in the light appearance. Views take every colour from here.
//
// A PaletteColor stands for its colour in either appearance: a view that keeps one (rather than
// the QColor it resolves to now) draws in the right colour after the appearance changes, without
// being built again. It resolves on its own wherever a QColor is wanted; a QColor given where a
// PaletteColor is taken is the same colour in both appearances.
#include <cstdint>

#include <QColor>
#include <QMetaType>

namespace vorlane {

class PaletteColor {
public:
    enum class Kind { fixed, dynamic, systemBacked };
    enum class System { none, window, control };

    PaletteColor() = default;
    // The same colour in both appearances.
    PaletteColor(const QColor& colour);  // NOLINT(google-explicit-constructor): any colour will do
    // Any two colours, their alpha kept.
    static PaletteColor of(const QColor& light, const QColor& dark);
    static PaletteColor fixed(std::uint32_t rgb);
    static PaletteColor dynamic(std::uint32_t light, std::uint32_t dark);
    static PaletteColor systemBacked(std::uint32_t dark, System light);

    Kind kind() const { return kind_; }
    // This colour at an opacity (multiplied into its alpha) in both appearances.
    PaletteColor withOpacity(double opacity) const;
    // The colour for the given appearance, and for the appearance in force.
    QColor resolve(bool dark) const;
    QColor operator()() const;
    operator QColor() const { return (*this)(); }  // NOLINT(google-explicit-constructor)

private:
    Kind kind_ = Kind::fixed;
    QRgb light_ = 0xff000000;
    QRgb dark_ = 0xff000000;
    System system_ = System::none;
    double opacity_ = 1.0;
};

namespace Palette {

const PaletteColor& windowBackground();
const PaletteColor& cardBackground();
const PaletteColor& lime();
const PaletteColor& onLime();
const PaletteColor& graphite();
const PaletteColor& accent();
const PaletteColor& blue();
const PaletteColor& grey();
const PaletteColor& ink();
const PaletteColor& dropout();
const PaletteColor& red();
const PaletteColor& unprotected();
const PaletteColor& amber();
const PaletteColor& faint();
const PaletteColor& track();

// A colour that follows the appearance: `light` in the light one, `dark` in the dark one.
PaletteColor dynamic(std::uint32_t light, std::uint32_t dark);
// One sRGB colour with alpha 1 in every appearance; bits above bit 23 are ignored.
QColor rgb(std::uint32_t value);

// The label colours of the platform: text at full strength, the secondary and tertiary greys,
// and the primary colour at an opacity ("primary 12%").
PaletteColor primary(double opacity = 1.0);
PaletteColor secondary();
PaletteColor tertiary();
// A colour at an opacity (multiplied into its own alpha).
QColor withOpacity(QColor colour, double opacity);
PaletteColor withOpacity(const PaletteColor& colour, double opacity);
// The contrast ratio, 1 to 21, of `text` (its alpha blended in) over the opaque `background`;
// text meant to be read needs 4.5.
double contrast(const QColor& text, const QColor& background);

}  // namespace Palette
}  // namespace vorlane

Q_DECLARE_METATYPE(vorlane::PaletteColor)
