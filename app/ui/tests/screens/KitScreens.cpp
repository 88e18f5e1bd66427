// Pictures of every control of the kit in its states.
#include <gtest/gtest.h>

#include <QHBoxLayout>

#include "app/ui/kit/Card.h"
#include "app/ui/kit/FlowRow.h"
#include "app/ui/kit/GroupIcon.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/ModePicker.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/SquareMenu.h"
#include "app/ui/kit/SquareSegments.h"
#include "app/ui/kit/SquareToggle.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/tests/screens/Gallery.h"

namespace vorlane {
namespace {

QWidget* row(std::vector<QWidget*> widgets) {
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (auto* widget : widgets) layout->addWidget(widget);
    layout->addStretch(1);
    return host;
}

SquareButton* button(const std::string& title, ButtonFlags flags, bool enabled = true, bool down = false,
                     const std::string& symbol = "") {
    auto* b = new SquareButton(title, flags);
    b->setEnabled(enabled);
    b->setDown(down);
    if (!symbol.empty()) b->setSymbol(symbol);
    return b;
}

TEST(KitScreens, Buttons) {
    EXPECT_TRUE(gallery::shoot("kit-buttons", [] {
        return gallery::column({
            {"PROMINENT / PRESSED / DISABLED",
             row({button("Open", {true}, true, false, "play.fill"), button("Open", {true}, true, true),
                  button("Add", {true}, false)})},
            {"ON COLOUR / PRESSED", row({button("Buy", {false, true}), button("Buy", {false, true}, true, true)})},
            {"PLAIN / PRESSED / DISABLED",
             row({button("Quit", {}, true, false, "xmark"), button("Cancel", {}, true, true), button("Quit", {}, false)})},
            {"SELECTED / BORDERLESS / BOTH",
             row({button("Selected", {false, false, true}), button("Borderless", {false, false, false, true}),
                  button("Both", {false, false, true, true})})},
            {"BUSY", [] {
                 auto* b = button("Please wait…", {}, false);
                 b->setBusy(true);
                 return row({b});
             }()},
            {"MENU", row({new SquareMenu("Through Frankfurt residential", [] { return std::vector<PopupMenu::Item>{}; })})},
        });
    }));
}

TEST(KitScreens, TogglesSegmentsAndFields) {
    EXPECT_TRUE(gallery::shoot("kit-inputs", [] {
        auto* on = new SquareToggle;
        on->setChecked(true);
        auto* filled = new SquareField("example.com", true);
        filled->setValue("chat.example.com");
        return gallery::column({
            {"TOGGLE OFF / ON", row({new SquareToggle, on})},
            {"SEGMENTS", new SquareSegments({{0, "One site"}, {1, "Several"}, {2, "Domain zone"}}, 1)},
            {"SEGMENTS, NOTHING SELECTED", new SquareSegments({{0, "One site"}, {1, "Several"}}, 9)},
            {"FIELD EMPTY / FILLED (MONO)", row({new SquareField("City or UTC+4", false), filled})},
            {"EDITOR", new SquareEditor(".de\n.fr\n.es", true, 90)},
        });
    }, 420));
}

TEST(KitScreens, TextsAndMarks) {
    EXPECT_TRUE(gallery::shoot("kit-texts", [] {
        auto* card = new Card;
        card->body()->addWidget(new CardRow("Floating pill", std::string("Shows the frontmost pinned app's route"), {}, new SquareToggle));
        card->body()->addWidget(new RowDivider);
        card->body()->addWidget(new CardRow("Label width", {}, 90, new SquareField("value", false)));
        auto* pills = new QWidget;
        auto* flow = new FlowRow(pills, 6, 4);
        flow->addWidget(new Pill("browser", std::string("globe.desk")));
        flow->addWidget(new Pill("Protected", {}, Tone::proxy));
        flow->addWidget(new Pill("Paused", {}, Tone::warning));
        flow->addWidget(new Pill("Outage", std::string("exclamationmark.triangle.fill"), Tone::outage));
        flow->addWidget(new Pill("Around VPN", {}, Tone::bypass));
        return gallery::column({
            {"PAGE HEADER", new PageHeader("Overview", "Apps: 3 · Sites: 2", button("Add", {true}))},
            {"CARD ROWS", card},
            {"LEAD", new Lead("First line of the lead.\nSecond line, which is long enough to wrap onto a further line in the page.\n")},
            {"NOTICES", gallery::column({{"", new Notice(Notice::Kind::info, "Every app you pin keeps its route.")},
                                         {"", new Notice(Notice::Kind::warning, "Another copy of this app is in the list: /opt/app. Each copy follows its own route; check you open the one you mean.")}})},
            {"PILLS", pills},
            {"DOTS AND ICONS", row({new StatusDot(Tone::proxy), new StatusDot(Tone::outage, 12), new StatusDot(Tone::neutral),
                                    new GroupIcon(28, SiteGroup::Kind::sites), new GroupIcon(44, SiteGroup::Kind::zones),
                                    new AppIcon("/usr/bin/curl", 44)})},
        });
    }, 420));
}

TEST(KitScreens, ModePickers) {
    EXPECT_TRUE(gallery::shoot("kit-mode-picker", [] {
        return gallery::column({
            {"FULL", new ModePicker(AppMode::proxy, false, {})},
            {"FULL, BYPASS", new ModePicker(AppMode::bypass, false, {})},
            {"COMPACT, BLOCKED", new ModePicker(AppMode::blocked, true, {})},
            {"COMPACT, DIRECT", new ModePicker(AppMode::direct, true, {})},
        });
    }));
}

}  // namespace
}  // namespace vorlane
