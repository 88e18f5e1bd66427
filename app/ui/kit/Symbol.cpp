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
    {"arrow.down.circle.fill", 0xF181},        // arrow_circle_down
    {"arrow.right", 0xE5C8},                   // arrow_forward
    {"arrow.triangle.branch", 0xF184},         // alt_route
    {"cart", 0xE8CC},                          // shopping_cart
    {"character.bubble", 0xE8E2},              // translate
    {"checkmark", 0xE5CA},                     // check
    {"checkmark.circle.fill", 0xE86C},         // check_circle
    {"checkmark.shield", 0xE8E8},              // verified_user
    {"checkmark.shield.fill", 0xE8E8},         // verified_user
    {"checkmark.square.fill", 0xE834},         // check_box
    {"chevron.down", 0xE5CF},                  // expand_more
    {"chevron.left", 0xE5CB},                  // chevron_left
    {"chevron.right", 0xE5CC},                 // chevron_right
    {"clock", 0xE8B5},                         // schedule
    {"doc.on.clipboard", 0xE14F},              // content_paste
    {"ellipsis.circle", 0xE5D3},               // more_horiz
    {"exclamationmark", 0xE645},               // priority_high
    {"exclamationmark.triangle.fill", 0xE002}, // warning
    {"eye", 0xE8F4},                           // visibility
    {"gearshape", 0xE8B8},                     // settings
    {"globe", 0xE80B},                         // public
    {"globe.desk", 0xE051},                    // web
    {"globe.europe.africa.fill", 0xE894},      // language
    {"info.circle", 0xE88F},                   // info_outline
    {"info.circle.fill", 0xE88E},              // info
    {"list.bullet", 0xE241},                   // format_list_bulleted
    {"list.bullet.rectangle", 0xE0EE},         // list_alt
    {"list.number", 0xE242},                   // format_list_numbered
    {"lock.fill", 0xE897},                     // lock
    {"lock.open", 0xE898},                     // lock_open
    {"lock.shield", 0xE32A},                   // security
    {"macwindow", 0xE069},                     // web_asset
    {"magnifyingglass", 0xE8B6},               // search
    {"mappin.and.ellipse", 0xE55F},            // place
    {"network", 0xEB2F},                       // lan
    {"nosign", 0xE14B},                        // block
    {"paperplane", 0xE163},                    // send
    {"pause.circle", 0xE036},                  // pause_circle_outline
    {"pause.fill", 0xE034},                    // pause
    {"person.crop.square", 0xE851},            // account_box
    {"play.fill", 0xE037},                     // play_arrow
    {"plus", 0xE145},                          // add
    {"questionmark", 0xEB8B},                  // question_mark
    {"questionmark.bubble", 0xE0C6},           // live_help
    {"questionmark.circle", 0xE8FD},           // help_outline
    {"rectangle.stack.fill", 0xE53B},          // layers
    {"server.rack", 0xE875},                   // dns
    {"shield.lefthalf.filled", 0xE9E0},        // shield
    {"shield.slash", 0xF012},                  // gpp_bad
    {"shield.slash.fill", 0xE9D4},             // remove_moderator
    {"sidebar.left", 0xE5DC},                  // first_page
    {"sidebar.right", 0xE5DD},                 // last_page
    {"sparkles", 0xE65F},                      // auto_awesome
    {"square", 0xE835},                        // check_box_outline_blank
    {"square.grid.2x2", 0xE5C3},               // apps
    {"star.fill", 0xE838},                     // star
    {"trash", 0xE872},                         // delete
    {"xmark", 0xE5CD},                         // close
    {"xmark.circle.fill", 0xE5C9},             // cancel
    {"xmark.octagon.fill", 0xE160},            // report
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
