// The overview list as a keyboard and a screen reader meet it: tables of keys with the
// selection, the current row and the actions they give; the confirmation before a removal; the
// item model checked through adds, removals, moves and searches; the view following the
// model's selection; only changed rows reported; a row's accessible text.
#include <fstream>
#include <map>
#include <sstream>

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/services/StringsTable.h"
#include "app/services/Texts.h"
#include "app/ui/detail/AppDetail.h"
#include "app/ui/hub/ListArea.h"
#include "app/ui/hub/OverviewList.h"
#include "app/ui/hub/OverviewPage.h"
#include "app/ui/hub/OverviewRows.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

struct Press {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// What a widget was asked to paint.
struct PaintedRegion : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

class OverviewListTest : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        model->availability.set(EngineAvailability::Kind::running);
        initial = model->profile();
        page = std::make_unique<OverviewPage>(*model);
        page->resize(1000, 700);
        page->show();
        settle();
    }
    void TearDown() override {
        page.reset();
        PaneFixture::TearDown();
    }

    OverviewList* list() const { return page->listArea()->list(); }
    // The list shows apps, then sites on their own, then groups: browser, mail, chat, shop, de,
    // Banks, Europe.
    std::vector<Uuid> rowIDs() const {
        std::vector<Uuid> out;
        for (const auto& line : list()->lines()) out.push_back(line.item.id());
        return out;
    }
    std::vector<Uuid> visibleIDs() const {
        std::vector<Uuid> out;
        for (const auto& line : model->list().visibleItems()) out.push_back(line.item.id());
        return out;
    }
    int rowOf(const std::optional<Uuid>& id) const {
        const auto ids = rowIDs();
        const auto found = id ? std::find(ids.begin(), ids.end(), *id) : ids.end();
        return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
    }
    std::set<int> modelSelectedRows() const {
        std::set<int> out;
        for (const auto& id : model->selection()) out.insert(rowOf(id));
        return out;
    }
    std::set<int> viewSelectedRows() const {
        std::set<int> out;
        for (const auto& index : list()->selectionModel()->selectedIndexes()) out.insert(index.row());
        return out;
    }
    void click(int row, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, keys, list()->rowRect(row).center());
        settle();
    }
    void press(const std::vector<Press>& keys) {
        for (const auto& each : keys) {
            QTest::keyClick(list(), static_cast<Qt::Key>(each.key), each.modifiers);
            settle();
        }
    }
    void startOver() {
        model->profile.set(initial);
        model->listQuery.set("");
        model->selectedRoute.set(std::nullopt);
        settle();
    }
    QMessageBox* confirmation() const { return list()->findChild<QMessageBox*>("removalConfirmation"); }

    RoutingProfile initial;
    std::unique_ptr<OverviewPage> page;
};

TEST_F(OverviewListTest, KeysMoveSelectAndExtendAsClicksDo) {
    constexpr auto shift = Qt::ShiftModifier;
    constexpr auto ctrl = Qt::ControlModifier;
    struct Case {
        const char* name;
        std::optional<int> clicked;
        std::vector<Press> keys;
        std::set<int> selected;
        int lead;  // the row of the model's selected item
        int current;
    };
    const std::vector<Case> cases{
        {"Down with nothing selected takes the first row", std::nullopt, {{Qt::Key_Down}}, {0}, 0, 0},
        {"Down selects the next row alone", 1, {{Qt::Key_Down}}, {2}, 2, 2},
        {"the keypad's Down is Down", 1, {{Qt::Key_Down, Qt::KeypadModifier}}, {2}, 2, 2},
        {"Up on the first row stays", 0, {{Qt::Key_Up}}, {0}, 0, 0},
        {"Down on the last row stays", 6, {{Qt::Key_Down}}, {6}, 6, 6},
        {"End and Home", 2, {{Qt::Key_End}}, {6}, 6, 6},
        {"Home", 4, {{Qt::Key_Home}}, {0}, 0, 0},
        {"Page Down goes a page, here to the end", 0, {{Qt::Key_PageDown}}, {6}, 6, 6},
        {"Page Up", 5, {{Qt::Key_PageUp}}, {0}, 0, 0},
        {"Shift+Down twice extends from the anchor", 1, {{Qt::Key_Down, shift}, {Qt::Key_Down, shift}}, {1, 2, 3}, 3, 3},
        {"Shift+Up extends upwards", 3, {{Qt::Key_Up, shift}}, {2, 3}, 2, 2},
        {"Shift+Down then Shift+Up shrinks back", 1, {{Qt::Key_Down, shift}, {Qt::Key_Down, shift}, {Qt::Key_Up, shift}},
         {1, 2}, 2, 2},
        {"Shift+End", 2, {{Qt::Key_End, shift}}, {2, 3, 4, 5, 6}, 6, 6},
        {"Ctrl+Down moves the current row only", 1, {{Qt::Key_Down, ctrl}}, {1}, 1, 2},
        {"Ctrl+Down then Ctrl+Space adds it", 1, {{Qt::Key_Down, ctrl}, {Qt::Key_Space, ctrl}}, {1, 2}, 2, 2},
        {"Ctrl+Space again takes it out, and the place stays", 1,
         {{Qt::Key_Down, ctrl}, {Qt::Key_Space, ctrl}, {Qt::Key_Space, ctrl}}, {1}, 1, 2},
        {"Ctrl steps over rows and picks two", 0,
         {{Qt::Key_Down, ctrl}, {Qt::Key_Down, ctrl}, {Qt::Key_Space, ctrl}, {Qt::Key_End, ctrl}, {Qt::Key_Space, ctrl}},
         {0, 2, 6}, 6, 6},
        {"Down after Ctrl+Down goes on from the current row", 1, {{Qt::Key_Down, ctrl}, {Qt::Key_Down}}, {3}, 3, 3},
        {"Shift+Down after Ctrl+Down extends from the anchor", 1, {{Qt::Key_Down, ctrl}, {Qt::Key_Down, shift}},
         {1, 2, 3}, 3, 3},
        {"a letter is not the list's", 2, {{Qt::Key_A}}, {2}, 2, 2},
        {"Space alone is not the list's", 2, {{Qt::Key_Space}}, {2}, 2, 2},
    };
    for (const auto& each : cases) {
        startOver();
        if (each.clicked) click(*each.clicked);
        press(each.keys);
        EXPECT_EQ(modelSelectedRows(), each.selected) << each.name;
        EXPECT_EQ(rowOf(model->selectedRoute()), each.lead) << each.name;
        EXPECT_EQ(list()->currentRow(), each.current) << each.name;
        // The view shows the model's selection.
        EXPECT_EQ(viewSelectedRows(), each.selected) << each.name;
    }
}

TEST_F(OverviewListTest, DeleteAsksFirstAndRemovesWhatTheMenuWould) {
    enum class Answer { confirm, cancel, escape };
    struct Case {
        const char* name;
        int clicked;
        std::vector<Press> keys;  // before the removal key
        int key;
        Answer answer;
        std::string named;
        std::vector<Uuid> removed;
    };
    const std::vector<Case> cases{
        {"Delete, confirmed", 1, {}, Qt::Key_Delete, Answer::confirm, "Mail", {mail.id}},
        {"Delete, cancelled", 1, {}, Qt::Key_Delete, Answer::cancel, "Mail", {}},
        {"Backspace, escaped", 5, {}, Qt::Key_Backspace, Answer::escape, "Banks", {}},
        {"two selected: both", 0, {{Qt::Key_Down, Qt::ShiftModifier}}, Qt::Key_Delete, Answer::confirm, "Selected: 2",
         {browser.id, mail.id}},
        {"the current row outside the selection: that row alone", 0, {{Qt::Key_Down, Qt::ControlModifier}, {Qt::Key_Down, Qt::ControlModifier}},
         Qt::Key_Delete, Answer::confirm, "chat.example.com", {chat.id}},
    };
    for (const auto& each : cases) {
        startOver();
        click(each.clicked);
        press(each.keys);
        QTest::keyClick(list(), static_cast<Qt::Key>(each.key));
        QPointer<QMessageBox> box = confirmation();
        ASSERT_TRUE(box) << each.name;
        EXPECT_TRUE(box->isVisible()) << each.name;
        EXPECT_EQ(box->windowModality(), Qt::WindowModal) << each.name;
        EXPECT_EQ(box->text().toStdString(), "Remove from Vorlane?");
        EXPECT_EQ(box->informativeText().toStdString(), each.named) << each.name;
        for (auto* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            }
        }
        // Nothing is removed while it asks, and the events go on.
        settle();
        EXPECT_EQ(model->list().itemCount(), 7u) << each.name;
        switch (each.answer) {
            case Answer::confirm:
                for (auto* button : box->findChildren<QPushButton*>()) {
                    if (button->text() == "Remove from Vorlane") button->click();
                }
                break;
            case Answer::cancel:
                for (auto* button : box->findChildren<QPushButton*>()) {
                    if (button->text() == "Cancel") button->click();
                }
                break;
            case Answer::escape: QTest::keyClick(box, Qt::Key_Escape); break;
        }
        settle();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(box) << each.name;
        std::vector<Uuid> gone;
        for (const auto& id : initial.routes) {
            if (!model->list().route(id.id)) gone.push_back(id.id);
        }
        for (const auto& id : initial.sites) {
            if (!id.groupID && !model->list().site(id.id)) gone.push_back(id.id);
        }
        for (const auto& id : initial.groups) {
            if (!model->list().group(id.id)) gone.push_back(id.id);
        }
        EXPECT_EQ(gone, each.removed) << each.name;
        EXPECT_EQ(rowIDs(), visibleIDs()) << each.name;
    }
}

TEST_F(OverviewListTest, ANameWithMarkupIsShownAsTyped) {
    model->profile.mutate([](RoutingProfile& p) { p.routes[1].application.name = "<b>Mail</b> <a href=\"x\">x</a>"; });
    settle();
    click(1);
    QTest::keyClick(list(), Qt::Key_Delete);
    QMessageBox* box = confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText().toStdString(), "<b>Mail</b> <a href=\"x\">x</a>");
    bool found = false;
    for (auto* label : box->findChildren<QLabel*>()) {
        if (label->text() != box->informativeText()) continue;
        found = true;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(found);
    box->reject();
}

TEST_F(OverviewListTest, ReturnRunsTheFirstEntryOfTheRowsMenu) {
    // An app that is not running: "Open".
    const std::string program = folder.write("apps/Mail/mail", "#!/bin/true\n", std::filesystem::perms::owner_all);
    model->profile.mutate([this](RoutingProfile& p) { p.routes[1].application.bundlePath = folder.file("apps/Mail"); });
    settle();
    click(1);
    QTest::keyClick(list(), Qt::Key_Return);
    settle();
    ASSERT_EQ(harness.launcher.launched.size(), 1u);
    EXPECT_EQ(harness.launcher.launched.front().executable, program);
    // A group: "Edit…".
    click(5);
    QTest::keyClick(list(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(model->editingGroup(), banks.id);
    // A site: its comment, the first entry of its menu.
    click(2);
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(model->editingNote(), chat.id);
    // Return acts on the current row, also when Ctrl moved it off the selection.
    model->editingNote.set(std::nullopt);
    QTest::keyClick(list(), Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(model->editingNote(), shop.id);
    EXPECT_EQ(model->selection(), (std::set<Uuid>{chat.id}));
}

TEST_F(OverviewListTest, TheViewFollowsTheModelsSelection) {
    // Chosen elsewhere (the detail pane, an added app): the view shows it and takes its row as
    // current.
    model->list().select(zone.id);
    settle();
    EXPECT_EQ(viewSelectedRows(), (std::set<int>{4}));
    EXPECT_EQ(list()->currentRow(), 4);
    model->list().select(banks.id, {.shift = true});
    settle();
    EXPECT_EQ(viewSelectedRows(), (std::set<int>{4, 5}));
    EXPECT_EQ(list()->currentRow(), 5);

    // A change that leaves the selected item alone leaves the current row where the keys put it.
    QTest::keyClick(list(), Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(list(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(list()->currentRow(), 3);
    model->running.set({{mail.id, RunningApp{}}});
    model->list().moveItem(mail.id, browser.id);  // the rows change above it
    settle();
    EXPECT_EQ(rowIDs()[0], mail.id);
    EXPECT_EQ(list()->currentRow(), 3);
    EXPECT_EQ(viewSelectedRows(), (std::set<int>{4, 5}));

    // Search: the selected items that stay shown stay selected in the view.
    model->listQuery.set("e");  // hides Mail
    settle();
    EXPECT_EQ(rowIDs(), visibleIDs());
    std::set<int> shown;
    for (const auto& id : model->selection()) {
        if (rowOf(id) >= 0) shown.insert(rowOf(id));
    }
    EXPECT_EQ(viewSelectedRows(), shown);
}

TEST_F(OverviewListTest, KeysScrollToTheirRowAndASelectionMadeElsewhereDoesNot) {
    page->resize(1000, 330);
    settle();
    QScrollBar* bar = list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    model->list().select(europe.id);
    settle();
    EXPECT_EQ(list()->currentRow(), 6);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(list(), Qt::Key_Up);
    settle();
    EXPECT_EQ(model->selectedRoute(), banks.id);
    EXPECT_TRUE(list()->viewport()->rect().contains(list()->rowRect(5)));
    QTest::keyClick(list(), Qt::Key_Home);
    settle();
    EXPECT_EQ(bar->value(), 0);
    // The padding below the last row can be scrolled to.
    bar->setValue(bar->maximum());
    EXPECT_EQ(list()->rowRect(6).bottom() + 1 + OverviewList::kRowSpacing + OverviewList::kBottomPadding,
              list()->viewport()->height());
}

TEST_F(OverviewListTest, OnlyRowsWhoseContentChangedAreReported) {
    OverviewRows* rows = list()->rows();
    click(0);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy moves(rows, &QAbstractItemModel::rowsMoved);
    auto changedRows = [&changed] {
        std::set<int> out;
        for (const auto& signal : changed) {
            const auto from = signal[0].value<QModelIndex>();
            const auto to = signal[1].value<QModelIndex>();
            EXPECT_EQ(from, to);  // one row each
            out.insert(from.row());
        }
        changed.clear();
        return out;
    };

    // A poll with the same status: nothing.
    model->status.set(model->status());
    model->running.set(model->running());
    settle();
    EXPECT_EQ(changedRows(), std::set<int>{});
    // Another row selected: that row and the one before.
    click(2);
    EXPECT_EQ(changedRows(), (std::set<int>{0, 2}));
    // Mail starts: its own row, and only that row is painted again.
    PaintedRegion painted;
    list()->viewport()->installEventFilter(&painted);
    model->running.set({{mail.id, RunningApp{}}});
    settle();
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();  // the paints it asked for, and any later
    EXPECT_EQ(changedRows(), (std::set<int>{1}));
    EXPECT_FALSE(painted.region.isEmpty());
    EXPECT_TRUE(QRegion(list()->visualRect(rows->index(1))).contains(painted.region.boundingRect()))
        << painted.region.boundingRect().y() << " " << painted.region.boundingRect().height();
    list()->viewport()->removeEventFilter(&painted);
    // A rule edited in place: the same rows, its content.
    model->profile.mutate([this](RoutingProfile& p) {
        for (auto& site : p.sites) {
            if (site.id == shop.id) site.mode = AppMode::blocked;
        }
    });
    settle();
    EXPECT_EQ(changedRows(), (std::set<int>{3}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(moves.count(), 0);
    // A search changes the rows: a reset.
    model->listQuery.set("shop");
    settle();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(rowIDs(), (std::vector<Uuid>{shop.id}));
}

TEST_F(OverviewListTest, TheItemModelHoldsThroughAddsRemovalsMovesAndSearches) {
    OverviewRows* rows = list()->rows();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy moves(rows, &QAbstractItemModel::rowsMoved);
    click(3);

    EXPECT_FALSE(model->sites().addSites(SiteDraft{SiteDraft::Kind::one, "news.example", "", AppMode::direct, std::nullopt},
                                 std::nullopt));
    settle();
    EXPECT_EQ(rowIDs(), visibleIDs());
    EXPECT_EQ(rows->rowCount(), 8);

    // Moves, as a drag over rows makes them: one row each, no reset.
    const int resetsBefore = resets.count();
    PaintedRegion painted;
    list()->viewport()->installEventFilter(&painted);
    model->list().moveItem(mail.id, browser.id);
    settle();
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
    list()->viewport()->removeEventFilter(&painted);
    // Both rows are painted again in their new places.
    EXPECT_TRUE(painted.region.contains(list()->rowRect(0)));
    EXPECT_TRUE(painted.region.contains(list()->rowRect(1)));
    model->list().moveItem(chat.id, zone.id);
    settle();
    model->list().moveItem(zone.id, chat.id);
    settle();
    EXPECT_EQ(rowIDs(), visibleIDs());
    EXPECT_EQ(moves.count(), 3);
    EXPECT_EQ(resets.count(), resetsBefore);
    // The selected row moved with its item.
    EXPECT_EQ(list()->currentRow(), rowOf(model->selectedRoute()));
    EXPECT_EQ(viewSelectedRows(), modelSelectedRows());

    model->removal().removeItems({browser.id, europe.id});
    settle();
    EXPECT_EQ(rowIDs(), visibleIDs());
    for (const std::string query : {"e", "ex", "example", "nothing like it", "", "fr"}) {
        model->listQuery.set(query);
        settle();
        EXPECT_EQ(rowIDs(), visibleIDs()) << query;
        EXPECT_EQ(rows->rowCount(), static_cast<int>(visibleIDs().size())) << query;
    }
    model->profile.set(RoutingProfile{});
    settle();
    model->profile.set(initial);
    settle();
    EXPECT_EQ(rowIDs(), visibleIDs());
}

TEST_F(OverviewListTest, AScreenReaderReadsARow) {
    EngineStatus status;
    status.proxies = {ProxyHealth(berlin.id, ProxyCheck::ok, "203.0.113.7", 84)};
    model->status.set(status);
    settle();
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->role(), QAccessible::List);
    std::map<std::string, std::string> read;
    for (int i = 0; i < view->childCount(); ++i) {
        QAccessibleInterface* row = view->child(i);
        read[row->text(QAccessible::Name).toStdString()] = row->text(QAccessible::Description).toStdString();
    }
    EXPECT_EQ(read["Browser"], "not running, route: Berlin 84ms");
    EXPECT_EQ(read["Mail"], "not running, route: Regular network");
    EXPECT_EQ(read["Banks · 2"], "group of sites · every app, route: Tokyo");
    EXPECT_EQ(read.size(), 7u);
}

// A profile an earlier version saved, with a rule the service now refuses (an app rule for
// /srv), read at start in German: the rule's row and its pane say why, the other rows as ever.
TEST(OverviewRefusedRuleTest, TheRowOfARuleTheServiceRefusesSaysWhy) {
    Fonts::install();
    Appearance::setAnimationsEnabled(false);
    std::ifstream table(std::string(VORLANE_SOURCE_DIR) + "/resources/de.lproj/Localizable.strings");
    std::stringstream text;
    text << table.rdbuf();
    TextCatalog::install(std::make_shared<const StringsTable>(StringsTable::parse(text.str()).value()),
                         QLocale(QLocale::German, QLocale::Germany));
    struct Restore {
        ~Restore() { TextCatalog::install(nullptr, QLocale::c()); }
    } restore;

    testkit::TemporaryFolder folder;
    ModelHarness harness;
    harness.environment.supportFolder = folder.path();
    const ProxyProfile berlin{Uuid::random(), "Berlin", "de.example.net", 1080, "", ProxyKind::socks5};
    const auto rule = [&berlin](const std::string& path, const std::string& name) {
        return AppRoute::make(Uuid::random(), ApplicationRule{path, name, name, {name}}, AppMode::proxy, berlin.id);
    };
    RoutingProfile saved;
    saved.proxies = {berlin};
    saved.routes = {rule("/opt/mail", "Mail"), rule("/srv", "Server")};
    folder.write("Vorlane/profile.json", json::encodeText(saved));
    auto model = harness.make();
    model->availability.set(EngineAvailability::Kind::running);
    OverviewPage page(*model);
    page.resize(1000, 400);
    page.show();
    harness.scheduler.advance(1.0);
    QApplication::processEvents();

    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(page.listArea()->list());
    ASSERT_NE(view, nullptr);
    std::map<std::string, std::string> read;
    for (int i = 0; i < view->childCount(); ++i)
        read[view->child(i)->text(QAccessible::Name).toStdString()] =
            view->child(i)->text(QAccessible::Description).toStdString();
    EXPECT_EQ(read["Server"], "/srv ist ein Ordner des Systems, keine App, Route: Berlin");
    EXPECT_EQ(read["Mail"], "läuft nicht, Route: Berlin");

    AppDetail pane(*model, saved.routes[1].id);
    pane.resize(640, 700);
    pane.show();
    QApplication::processEvents();
    EXPECT_TRUE(PaneFixture::hasLabel(&pane, "/srv ist ein Ordner des Systems, keine App"));
    EXPECT_TRUE(PaneFixture::hasLabel(&pane, "Nicht geleitet, bis du diese Regel änderst; deine anderen Regeln gelten"));
    if (const char* shots = std::getenv("VORLANE_REFUSED_RULE_SHOTS")) {
        page.grab().save(QString::fromUtf8(shots) + "/refused-rule-row.png");
        pane.grab().save(QString::fromUtf8(shots) + "/refused-rule-pane.png");
    }
}

}  // namespace
}  // namespace vorlane::testing
