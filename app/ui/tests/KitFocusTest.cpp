// The keyboard on the kit's own controls: each is reached by Tab, in reading order, and shows a
// ring while it has the focus; the segmented controls move with the arrow keys.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/LinkButton.h"
#include "app/ui/kit/ModePicker.h"
#include "app/ui/kit/PlainButton.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareMenu.h"
#include "app/ui/kit/SquareSegments.h"
#include "app/ui/kit/SquareToggle.h"

namespace vorlane {
namespace {

QImage drawn(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(KitFocusTest, EveryControlIsReachedByTabInOrderAndShowsItsRing) {
    Fonts::install();
    Appearance::setAnimationsEnabled(false);
    const struct {
        const char* name;
        std::function<QWidget*()> make;
    } controls[] = {
        {"square button", [] { return new SquareButton("Open"); }},
        {"menu button", [] { return new SquareMenu("All apps", [] { return std::vector<PopupMenu::Item>{}; }); }},
        {"toggle", [] { return new SquareToggle; }},
        {"segments", [] { return new SquareSegments({{1, "SOCKS5"}, {2, "HTTP"}}, 1); }},
        {"mode picker", [] { return new ModePicker(AppMode::direct, false, [](AppMode) {}); }},
        {"link button", [] { return new LinkButton("All releases"); }},
        {"row button", [] {
             auto* row = new PlainButton;
             row->setFixedSize(200, 40);
             return row;
         }},
    };
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    std::vector<QWidget*> made;
    for (const auto& control : controls) {
        made.push_back(control.make());
        row->addWidget(made.back());
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    // Tab from the last control wraps round to the first, as a user's first Tab would.
    made.back()->setFocus();
    QTest::keyClick(made.back(), Qt::Key_Tab);
    for (std::size_t i = 0; i < made.size(); ++i) {
        QWidget& widget = *made[i];
        ASSERT_TRUE(widget.hasFocus()) << controls[i].name;
        const QImage focused = drawn(widget);
        QTest::keyClick(&widget, Qt::Key_Tab);
        EXPECT_FALSE(widget.hasFocus()) << controls[i].name;
        EXPECT_NE(drawn(widget), focused) << controls[i].name << ": no ring while focused";
        if (i + 1 < made.size()) {
            EXPECT_TRUE(made[i + 1]->hasFocus()) << controls[i].name << " then the next";
        }
    }
}

// Under the dark look the accent is the lime some controls are filled with: their ring must
// still show on that fill.
TEST(KitFocusTest, TheRingShowsOnLimeFillsInBothLooks) {
    Fonts::install();
    Appearance::setAnimationsEnabled(false);
    for (const bool dark : {false, true}) {
        Appearance::setDark(dark);
        const struct {
            const char* name;
            std::function<QWidget*()> make;
        } controls[] = {
            {"toggle off", [] { return new SquareToggle; }},
            {"toggle on", [] {
                 auto* toggle = new SquareToggle;
                 toggle->setChecked(true);
                 return toggle;
             }},
            {"prominent button", [] { return new SquareButton("Open", ButtonFlags{.prominent = true}); }},
        };
        for (const auto& control : controls) {
            SCOPED_TRACE(std::string(control.name) + (dark ? ", dark" : ", light"));
            QWidget window;
            auto* row = new QHBoxLayout(&window);
            QWidget* widget = control.make();
            auto* other = new SquareButton("Other");
            row->addWidget(widget);
            row->addWidget(other);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QApplication::setActiveWindow(&window);
            other->setFocus();
            QTest::keyClick(other, Qt::Key_Tab);
            ASSERT_TRUE(widget->hasFocus());
            const QImage focused = drawn(*widget);
            QTest::keyClick(widget, Qt::Key_Tab);
            ASSERT_FALSE(widget->hasFocus());
            EXPECT_NE(drawn(*widget), focused) << "no ring while focused";
        }
    }
    Appearance::setDark(false);
}

TEST(KitFocusTest, ArrowsMoveTheSegmentedControls) {
    SquareSegments segments({{1, "SOCKS5"}, {2, "HTTP"}}, 1);
    std::vector<int> picked;
    QObject::connect(&segments, &SquareSegments::picked, [&picked](const QVariant& value) { picked.push_back(value.toInt()); });
    QTest::keyClick(&segments, Qt::Key_Right);
    QTest::keyClick(&segments, Qt::Key_Right);  // already at the end
    QTest::keyClick(&segments, Qt::Key_Left);
    EXPECT_EQ(picked, (std::vector<int>{2, 1}));
    EXPECT_EQ(segments.selection().toInt(), 1);

    std::vector<AppMode> modes;
    ModePicker picker(AppMode::proxy, true, [&modes](AppMode mode) { modes.push_back(mode); });
    QTest::keyClick(&picker, Qt::Key_Left);  // the first already
    QTest::keyClick(&picker, Qt::Key_Right);
    EXPECT_EQ(modes, std::vector<AppMode>{kAllAppModes[1]});
}

}  // namespace
}  // namespace vorlane
