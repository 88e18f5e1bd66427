// The kit's list rules: moving a list element, pop-up menus and drag to reorder.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "app/model/MoveElement.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/kit/Reorder.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareSegments.h"

namespace vorlane {
namespace {

struct Element {
    Uuid id;
    char name;
};

std::string names(const std::vector<Element>& list) {
    std::string out;
    for (const auto& element : list) out += element.name;
    return out;
}

TEST(MoveElementTest, MovesOntoTheTargetsPlace) {
    std::vector<Element> base;
    for (char c : std::string("abcd")) base.push_back({Uuid::random(), c});
    const Uuid missing = Uuid::random();
    struct Row {
        const char* name;
        Uuid id;
        Uuid target;
        bool changed;
        std::string order;
    };
    const Row rows[] = {
        {"first onto third lands after it", base[0].id, base[2].id, true, "bcad"},
        {"fourth onto second lands before it", base[3].id, base[1].id, true, "adbc"},
        {"onto the lower neighbour swaps", base[0].id, base[1].id, true, "bacd"},
        {"onto itself", base[1].id, base[1].id, false, "abcd"},
        {"missing id", missing, base[1].id, false, "abcd"},
        {"missing target", base[1].id, missing, false, "abcd"},
    };
    for (const auto& row : rows) {
        auto list = base;
        EXPECT_EQ(moveElement(list, row.id, row.target), row.changed) << row.name;
        EXPECT_EQ(names(list), row.order) << row.name;
    }
}

struct MenuEntry {
    std::string text;
    bool separator;
    bool enabled;
    bool checkable;
    bool checked;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

std::vector<MenuEntry> entries(QMenu& menu) {
    std::vector<MenuEntry> out;
    for (QAction* action : menu.actions()) {
        out.push_back({action->text().toStdString(), action->isSeparator(), action->isEnabled(), action->isCheckable(),
                       action->isChecked()});
    }
    return out;
}

TEST(PopupMenuTest, BuildsEntriesFromItems) {
    int runs = 0;
    const auto count = [&runs] { ++runs; };
    struct Row {
        const char* name;
        std::vector<PopupMenu::Item> items;
        std::vector<MenuEntry> menu;
    };
    const Row rows[] = {
        {"empty list", {}, {}},
        {"only separators", {PopupMenu::Item::separator(), PopupMenu::Item::separator()},
         {{"", true, true, false, false}, {"", true, true, false, false}}},
        {"title without action: disabled, never checked", {{"Header", true, {}}}, {{"Header", false, false, false, false}}},
        {"action with check", {{"Through A", true, count}}, {{"Through A", false, true, true, true}}},
        {"action unchecked", {{"No network", false, count}}, {{"No network", false, true, false, false}}},
        {"empty title with an action is an entry, not a separator", {{"", false, count}}, {{"", false, true, false, false}}},
        {"ampersand doubled so it shows as typed", {{"R&D proxy", false, count}}, {{"R&&D proxy", false, true, false, false}}},
    };
    for (const auto& row : rows) {
        auto menu = PopupMenu::build(row.items);
        EXPECT_EQ(entries(*menu), row.menu) << row.name;
    }
}

TEST(PopupMenuTest, ChoosingAnEntryRunsItsActionOnce) {
    int first = 0, second = 0;
    PopupMenu::setPresenter([](QMenu& menu) { menu.actions().at(1)->trigger(); });
    PopupMenu::show({{"one", false, [&] { ++first; }}, {"two", false, [&] { ++second; }}});
    PopupMenu::setPresenter({});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// A page header's subtitle keeps one line while it fits beside the actions and wraps, whole,
// once it does not (a longer language on a narrow page).
TEST(PageHeaderTest, TheSubtitleWrapsRatherThanLosingItsEnd) {
    const std::string subtitle = "Proxys: 3 · Funktionieren: 2 · Antworten nicht: 1";
    const auto laidOut = [&](int width) {
        auto header = std::make_unique<PageHeader>("Proxys", subtitle, new SquareButton("Proxy kaufen"));
        header->resize(width, header->heightForWidth(width) > 0 ? header->heightForWidth(width) : 100);
        header->show();
        QCoreApplication::processEvents();
        return header;
    };
    for (const bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "narrow" : "wide");
        const auto header = laidOut(narrow ? 360 : 900);
        auto* label = header->findChild<QLabel*>("subtitle");
        ASSERT_NE(label, nullptr);
        const int needed = label->fontMetrics().horizontalAdvance(QString::fromStdString(subtitle));
        const int tall = label->heightForWidth(label->width());
        EXPECT_EQ(label->width() < needed, narrow) << label->width() << " of " << needed;
        EXPECT_GE(label->height(), tall) << "every line shows";
        EXPECT_EQ(tall >= 2 * label->fontMetrics().lineSpacing(), narrow) << tall;
    }
}

TEST(SquareSegmentsTest, HighlightsByValueAndReportsEveryClick) {
    SquareSegments segments({{1, "ONE"}, {2, "TWO"}, {2, "ALSO TWO"}}, 3);
    segments.resize(segments.sizeHint());
    QSignalSpy picked(&segments, &SquareSegments::picked);
    const auto rects = segments.segmentRects();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].height(), SquareSegments::kHeight);
    EXPECT_EQ(rects[1].left(), rects[0].right() + 1);  // no spacing between segments
    QTest::mouseClick(&segments, Qt::LeftButton, {}, rects[1].center());
    EXPECT_EQ(segments.selection(), 2);
    QTest::mouseClick(&segments, Qt::LeftButton, {}, rects[1].center());  // the selected one again
    ASSERT_EQ(picked.count(), 2);
    EXPECT_EQ(SquareSegments({}, 0).sizeHint(), QSize(0, 0));
}

TEST(SquareSegmentsTest, LeftAndRightPickTheNeighbourAndStopAtTheEnds) {
    SquareSegments segments({{1, "ONE"}, {2, "TWO"}, {3, "THREE"}}, 1);
    QSignalSpy picked(&segments, &SquareSegments::picked);
    EXPECT_TRUE(segments.focusPolicy() & Qt::TabFocus);  // Tab reaches it
    QTest::keyClick(&segments, Qt::Key_Left);  // already the first
    EXPECT_EQ(segments.selection(), 1);
    EXPECT_EQ(picked.count(), 0);
    QTest::keyClick(&segments, Qt::Key_Right);
    QTest::keyClick(&segments, Qt::Key_Right);
    QTest::keyClick(&segments, Qt::Key_Right);  // past the last: stays
    EXPECT_EQ(segments.selection(), 3);
    ASSERT_EQ(picked.count(), 2);
    EXPECT_EQ(picked.at(0).at(0).toInt(), 2);
    QTest::keyClick(&segments, Qt::Key_Left, Qt::ShiftModifier);  // not the segments' key
    EXPECT_EQ(segments.selection(), 3);
}

// A drag over the rows of a list: what it does to the order and to the remembered dragged row.
class ReorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (char c : std::string("abc")) {
            elements.push_back({Uuid::random(), c});
            rows.push_back(new QWidget(&list));
            group.attach(rows.back(), elements.back().id);
        }
    }

    std::vector<Element> elements;
    QWidget list;
    std::vector<QWidget*> rows;
    int saves = 0;
    ReorderGroup group{[this](const Uuid& dragged, const Uuid& target) {
        if (moveElement(elements, dragged, target)) ++saves;
    }};
};

TEST_F(ReorderTest, RowsReorderLiveAsTheDragPassesOverThem) {
    QMimeData data;
    data.setData(ReorderGroup::kMimeType, QByteArray::fromStdString(elements[0].id.text()));
    const Uuid a = elements[0].id, b = elements[1].id;
    group.dragStarted(a);
    EXPECT_TRUE(group.dragEntered(&data, rows[0], a));  // over itself: nothing moves
    EXPECT_EQ(names(elements), "abc");
    EXPECT_TRUE(group.dragEntered(&data, rows[0], b));
    EXPECT_EQ(names(elements), "bac");
    EXPECT_TRUE(group.dragEntered(&data, rows[0], b));  // back over b: before it again
    EXPECT_EQ(names(elements), "abc");
    group.dropped();
    EXPECT_FALSE(group.dragging());
}

TEST_F(ReorderTest, ADragThatEndsOutsideTheListForgetsTheRowSoALaterForeignDragMovesNothing) {
    QMimeData foreign;
    foreign.setText(QString::fromStdString(elements[2].id.text()));  // plain text from another program
    group.dragStarted(elements[0].id);
    group.dragEnded();  // released outside any row
    EXPECT_FALSE(group.dragging());
    EXPECT_FALSE(group.dragEntered(&foreign, nullptr, elements[1].id));
    EXPECT_EQ(names(elements), "abc");
    EXPECT_EQ(saves, 0);
}

TEST_F(ReorderTest, OnlyOurOwnTypeFromARowOfThisListIsAccepted) {
    QMimeData data;
    data.setData(ReorderGroup::kMimeType, QByteArray::fromStdString(elements[0].id.text()));
    QWidget stranger;  // a widget of another list or window
    group.dragStarted(elements[0].id);
    EXPECT_FALSE(group.dragEntered(&data, &stranger, elements[1].id));
    EXPECT_FALSE(group.dragEntered(&data, nullptr, elements[1].id));
    QMimeData text;
    text.setText("anything");
    EXPECT_FALSE(group.dragEntered(&text, rows[0], elements[1].id));
    EXPECT_EQ(names(elements), "abc");
}

}  // namespace
}  // namespace vorlane
