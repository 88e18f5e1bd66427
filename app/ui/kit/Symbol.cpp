#include "app/ui/kit/Symbol.h"

#include <algorithm>
#include <iterator>

#include <QPainter>

#include "app/ui/kit/Fonts.h"

namespace vorlane::Symbol {
namespace {

struct Entry {
    std::string_view name;
    char16_t codepoint;  // of the Material Icons font
};

// Sorted by name for the binary search below.
constexpr Entry kSymbols[] = {
    {"arrow.clockwise", 0xE5D5},               // refresh
    {"arrow.triangle.branch", 0xF184},         // alt_route
    {"character.bubble", 0xE8E2},              // translate
    {"checkmark", 0xE5CA},                     // check
    {"chevron.down", 0xE5CF},                  // expand_more
    {"clock", 0xE8B5},                         // schedule
    {"ellipsis.circle", 0xE5D3},               // more_horiz
    {"exclamationmark.triangle.fill", 0xE002}, // warning
    {"globe", 0xE80B},                         // public
    {"globe.desk", 0xE051},                    // web
    {"globe.europe.africa.fill", 0xE894},      // language
    {"info.circle.fill", 0xE88E},              // info
    {"list.bullet", 0xE241},                   // format_list_bulleted
    {"macwindow", 0xE069},                     // web_asset
    {"nosign", 0xE14B},                        // block
    {"play.fill", 0xE037},                     // play_arrow
    {"rectangle.stack.fill", 0xE53B},          // layers
    {"shield.lefthalf.filled", 0xE9E0},        // shield
    {"trash", 0xE872},                         // delete
    {"xmark", 0xE5CD},                         // close
};

const Entry* find(std::string_view name) {
    const auto* end = std::end(kSymbols);
    const auto* it = std::lower_bound(std::begin(kSymbols), end, name,
                                      [](const Entry& entry, std::string_view key) { return entry.name < key; });
    return it != end && it->name == name ? it : nullptr;
}

}  // namespace

QString glyph(std::string_view name) {
    const Entry* entry = find(name);
    return entry ? QString(QChar(entry->codepoint)) : QString();
}

bool known(std::string_view name) { return find(name) != nullptr; }

void paint(QPainter& painter, const QRectF& box, std::string_view name, double pixels, const QColor& colour,
           double degrees) {
    const QString text = glyph(name);
    if (text.isEmpty()) return;
    painter.save();
    painter.setFont(Fonts::symbol(pixels));
    painter.setPen(colour);
    if (degrees != 0) {
        painter.translate(box.center());
        painter.rotate(degrees);
        painter.translate(-box.center());
    }
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

}  // namespace vorlane::Symbol
