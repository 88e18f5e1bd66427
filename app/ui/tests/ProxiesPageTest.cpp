// The proxies page on the test profile: what it shows with no proxy and with some, selection by
// click and keys, the rows' menu, reordering by drag, a poll that changes nothing, the panel's
// check and actions, the two sheets, the facts grid and the help popovers.
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/model/proxies/ProxyDraft.h"
#include "app/ui/kit/ColumnsLayout.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/HelpButton.h"
#include "app/ui/kit/Reorder.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareSegments.h"
#include "app/ui/proxies/ProxiesPage.h"
#include "app/ui/proxies/ProxyFacts.h"
#include "app/ui/proxies/ProxyFields.h"
#include "app/ui/proxies/ProxyListView.h"
#include "app/ui/proxies/ProxyPanel.h"
#include "app/ui/proxies/ProxyRows.h"
#include "app/ui/proxies/ProxySheets.h"
#include "app/ui/proxies/TrustBlock.h"
#include "app/ui/tests/ProxyFixture.h"

namespace vorlane::testing {
namespace {

class ProxiesPageTest : public ProxyFixture {
protected:
    void SetUp() override {
        ProxyFixture::SetUp();
        model->availability.set(EngineAvailability::Kind::running);
        settle();
    }
    void TearDown() override {
        page.reset();
        ProxyFixture::TearDown();
    }
    void open() {
        page = std::make_unique<ProxiesPage>(*model);
        page->resize(1100, 700);
        page->show();
        settle();
    }
    ProxyListView* list() const { return page->list(); }
    void click(int row, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list()->viewport(), button, {}, list()->rowRect(row).center());
        settle();
    }
    std::vector<Uuid> order() const {
        std::vector<Uuid> out;
        for (const auto& proxy : model->profile().proxies) out.push_back(proxy.id);
        return out;
    }
    bool dragOver(int row, QMimeData& data, QEvent::Type kind = QEvent::DragMove) {
        const QPoint at = list()->rowRect(row).center();
        std::unique_ptr<QDragMoveEvent> event;
        if (kind == QEvent::DragEnter) {
            event = std::make_unique<QDragEnterEvent>(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        } else {
            event = std::make_unique<QDragMoveEvent>(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        }
        event->ignore();
        QApplication::sendEvent(list()->viewport(), event.get());
        return event->isAccepted();
    }
    std::vector<std::string> menuOf(int row) {
        std::vector<std::string> titles;
        PopupMenu::setPresenter([&titles](QMenu& menu) {
            for (auto* action : menu.actions()) titles.push_back(action->text().toStdString());
        });
        click(row, Qt::RightButton);
        PopupMenu::setPresenter({});
        return titles;
    }
    void addThird() {
        model->proxies().addProxies({ProxyImport{ProxyKind::socks5, "fr.example.net", 1080, "", ""}});
        model->selectedProxy.set(berlin.id);
        settle();
    }

    std::unique_ptr<ProxiesPage> page;
};

TEST_F(ProxiesPageTest, NoProxiesShowTheEmptyCardAndSelectNothing) {
    model->profile.set(RoutingProfile{});
    model->selectedProxy.set(std::nullopt);
    settle();
    open();
    EXPECT_EQ(page->header()->subtitle(), "Proxies: 0");
    EXPECT_TRUE(page->emptyCard()->isVisible());
    EXPECT_FALSE(page->columnTitles()->isVisible());
    EXPECT_FALSE(page->list()->isVisible());
    EXPECT_EQ(page->panel(), nullptr);
    EXPECT_EQ(model->selectedProxy(), std::nullopt);
    // "Buy a proxy" replaces the page; "Back" returns.
    child<QAbstractButton>(page.get(), "emptyBuy")->click();
    settle();
    EXPECT_TRUE(model->buyingProxy());
    EXPECT_TRUE(page->buyingView()->isVisible());
    EXPECT_FALSE(page->emptyCard()->isVisible());
    child<QAbstractButton>(page.get(), "back")->click();
    settle();
    EXPECT_FALSE(model->buyingProxy());
    EXPECT_TRUE(page->emptyCard()->isVisible());
}

TEST_F(ProxiesPageTest, OpeningSelectsTheFirstProxyAndAClickMovesThePanel) {
    model->selectedProxy.set(std::nullopt);
    healths({berlinOk(), ProxyHealth(tokyo.id, ProxyCheck::failed, {}, {}, "refused")});
    open();
    EXPECT_EQ(page->header()->subtitle(), "Proxies: 2 · Working: 1 · Not responding: 1");
    EXPECT_TRUE(page->columnTitles()->isVisible());
    EXPECT_EQ(model->selectedProxy(), berlin.id);
    ASSERT_NE(page->panel(), nullptr);
    EXPECT_EQ(page->panel()->proxyID(), berlin.id);
    EXPECT_EQ(list()->currentRow(), 0);
    click(1);
    EXPECT_EQ(model->selectedProxy(), tokyo.id);
    ASSERT_NE(page->panel(), nullptr);
    EXPECT_EQ(page->panel()->proxyID(), tokyo.id);
    EXPECT_TRUE(list()->rows()->paintedContent(1).selected);
    EXPECT_FALSE(list()->rows()->paintedContent(0).selected);
    // A selection of a proxy that is gone shows no panel, and the page leaves it alone.
    model->selectedProxy.set(Uuid::random());
    settle();
    EXPECT_EQ(page->panel(), nullptr);
    EXPECT_FALSE(child(page.get(), "panelDivider")->isVisible());
}

TEST_F(ProxiesPageTest, KeysSelectEditAndAskBeforeDeleting) {
    open();
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Down);
    settle();
    EXPECT_EQ(model->selectedProxy(), tokyo.id);
    QTest::keyClick(list(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model->editingProxy(), tokyo.id);
    ASSERT_NE(page->editSheet(), nullptr);  // the page presents it
    page->editSheet()->reject();
    settle();
    EXPECT_EQ(model->editingProxy(), std::nullopt);
    harness.prompts->holding = true;
    QTest::keyClick(list(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(harness.prompts->asked, std::vector<std::string>{"deleteProxy Tokyo"});
    harness.prompts->reply(false);
    EXPECT_EQ(model->profile().proxies.size(), 2u);
    QTest::keyClick(list(), Qt::Key_Delete);
    harness.prompts->reply(true);
    settle();
    EXPECT_EQ(order(), std::vector<Uuid>{berlin.id});
    EXPECT_EQ(model->selectedProxy(), berlin.id);  // the selection moves to the first one left
}

TEST_F(ProxiesPageTest, TheRowsMenuAndMakeDefault) {
    open();
    EXPECT_EQ(menuOf(0), (std::vector<std::string>{"Edit…", "Delete proxy"}));
    EXPECT_EQ(menuOf(1), (std::vector<std::string>{"Edit…", "Make default", "Delete proxy"}));
    PopupMenu::setPresenter([](QMenu& menu) {
        for (auto* action : menu.actions()) {
            if (action->text() == "Make default") action->trigger();
        }
    });
    click(1, Qt::RightButton);
    PopupMenu::setPresenter({});
    EXPECT_EQ(order(), (std::vector<Uuid>{tokyo.id, berlin.id}));
    EXPECT_EQ(list()->rows()->data(list()->rows()->index(0), Qt::ToolTipRole).toString().toStdString(),
              "Default proxy: new apps and sites get it. Drag another one to the top to change it");
    EXPECT_EQ(menuOf(0), (std::vector<std::string>{"Edit…", "Delete proxy"}));
}

TEST_F(ProxiesPageTest, DraggingReordersLiveAndForeignDragsAreIgnored) {
    addThird();
    open();
    const Uuid paris = order()[2];
    QMimeData own;
    own.setData(ReorderGroup::kMimeType, QByteArray::fromStdString(paris.text()));
    EXPECT_FALSE(dragOver(0, own, QEvent::DragEnter));  // not started here
    list()->dragStarted(paris);
    QSignalSpy saves(model.get(), &AppModel::profileChanged);
    EXPECT_TRUE(dragOver(2, own, QEvent::DragEnter));  // over itself: nothing moves
    EXPECT_EQ(order()[2], paris);
    EXPECT_TRUE(dragOver(1, own));
    settle();
    EXPECT_TRUE(dragOver(1, own));  // staying over the same row moves nothing more
    EXPECT_TRUE(dragOver(0, own));
    settle();
    EXPECT_EQ(order(), (std::vector<Uuid>{paris, berlin.id, tokyo.id}));
    EXPECT_EQ(saves.count(), 2);
    EXPECT_TRUE(list()->rows()->paintedContent(0).star);  // the new default

    QMimeData text;
    text.setText(QString::fromStdString(tokyo.id.text()));
    EXPECT_FALSE(dragOver(0, text, QEvent::DragEnter));
    QDropEvent drop(list()->rowRect(0).center(), Qt::MoveAction, &own, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list()->viewport(), &drop);
    EXPECT_EQ(list()->dragging(), std::nullopt);
}

// A list that notes the drags it runs.
class DragRecordingList : public ProxyListView {
public:
    using ProxyListView::ProxyListView;
    std::vector<std::optional<Uuid>> afterDrags;  // what was still dragged when each drag returned

protected:
    void dragFrom(int row) override {
        ProxyListView::dragFrom(row);
        afterDrags.push_back(dragging());
    }
};

TEST_F(ProxiesPageTest, ADragThatEndsOffTheRowsIsForgotten) {
    DragRecordingList view(*model);
    view.resize(600, 300);
    view.show();
    settle();
    // Offscreen, a drag ends as soon as it starts: as one dropped where nothing takes it.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.rowRect(0).center());
    QTest::mouseMove(view.viewport(), view.rowRect(0).center() + QPoint(0, 40));
    settle();
    ASSERT_EQ(view.afterDrags.size(), 1u);
    EXPECT_EQ(view.afterDrags[0], std::nullopt);
    EXPECT_EQ(view.dragging(), std::nullopt);
    EXPECT_EQ(order(), (std::vector<Uuid>{berlin.id, tokyo.id}));
}

TEST_F(ProxiesPageTest, APollThatChangesNothingRepaintsNoRowAndKeepsThePanel) {
    healths({berlinOk(), ProxyHealth(tokyo.id, ProxyCheck::ok, "198.51.100.20", 300)});
    open();
    for (int row = 0; row < 2; ++row) list()->rows()->paintedContent(row);
    QSignalSpy changed(list()->rows(), &QAbstractItemModel::dataChanged);
    const int builds = page->panel()->builds();
    model->status.set(*model->status());
    settle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(page->panel()->builds(), builds);
    // One latency changes: that row alone; the panel of the other proxy stays.
    auto status = *model->status();
    status.proxies[1].latency = 310;
    model->status.set(status);
    settle();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toModelIndex().row(), 1);
    EXPECT_EQ(page->panel()->builds(), builds);
}

// The panel is built again when what it shows changes (a check's result, a new name, a rule
// that starts using the proxy): someone moving through it by keyboard keeps the control they
// were on, with its ring, and someone reading further down keeps their place.
TEST_F(ProxiesPageTest, ThePanelBuiltAgainKeepsTheKeyboardsPlaceAndTheScroll) {
    healths({berlinOk()});
    open();
    page->resize(1100, 420);
    page->activateWindow();
    QApplication::setActiveWindow(page.get());
    settle();
    ProxyPanel* panel = page->panel();
    ASSERT_NE(panel, nullptr);
    panel->checkButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(panel->checkButton(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), panel->menuButton());
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 40; }, 2000))
        << "the panel must scroll at this height";
    const int scrolled = scroll->verticalScrollBar()->maximum() / 2;
    scroll->verticalScrollBar()->setValue(scrolled);

    const int builds = panel->builds();
    auto profile = model->profile();
    profile.proxies[0].name = "Berlin 2";
    model->profile.set(profile);
    settle();
    ASSERT_EQ(page->panel(), panel);
    ASSERT_GT(panel->builds(), builds);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, panel->menuButton()) << (focus ? focus->objectName().toStdString() : "no focus");
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(FocusRing::shown(*focus));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->value() == scrolled; }, 2000))
        << scroll->verticalScrollBar()->value() << " of " << scrolled;

    // Check pressed by keyboard is disabled while it runs: the focus moves on to the menu
    // beside it rather than out of the window.
    panel->checkButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(panel->checkButton(), Qt::Key_Space);
    settle();
    answerPushes();
    ASSERT_EQ(harness.engine->count(FakeEngineClient::Request::Kind::check), 1u);
    healths({ProxyHealth(berlin.id, ProxyCheck::checking, {}, {}, {}, {}, {}, {}, true)});
    ASSERT_FALSE(panel->checkButton()->isEnabled());
    focus = QApplication::focusWidget();
    EXPECT_EQ(focus, panel->menuButton()) << (focus ? focus->objectName().toStdString() : "no focus");
    if (focus) {
        EXPECT_TRUE(FocusRing::shown(*focus));
    }
}

TEST_F(ProxiesPageTest, ThePanelsCheckAndActions) {
    open();
    ProxyPanel* panel = page->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(hasLabel(panel, "Not checked yet. Press Check to see what services see"));
    EXPECT_TRUE(hasLabel(panel, "SOCKS5 · de.example.net:1080"));
    EXPECT_TRUE(panel->checkButton()->isEnabled());
    panel->checkButton()->click();
    settle();
    answerPushes();
    EXPECT_EQ(harness.engine->count(FakeEngineClient::Request::Kind::check), 1u);
    healths({ProxyHealth(berlin.id, ProxyCheck::checking, {}, {}, {}, {}, {}, {}, true)});
    panel = page->panel();
    EXPECT_FALSE(panel->checkButton()->isEnabled());
    EXPECT_NE(child(panel, "checking"), nullptr);
    // The menu of the first proxy has no "Make default".
    EXPECT_TRUE(choose(static_cast<QAbstractButton*>(panel->menuButton()), "Edit…"));
    settle();
    EXPECT_EQ(model->editingProxy(), berlin.id);
    page->editSheet()->reject();
    settle();
    EXPECT_FALSE(choose(static_cast<QAbstractButton*>(page->panel()->menuButton()), "Make default"));

    // A proxy that is not set up cannot be checked; the other controls still work.
    auto unset = berlin;
    unset.host = "";
    model->proxies().updateProxy(unset, "");
    settle();
    EXPECT_FALSE(page->panel()->checkButton()->isEnabled());
}

// An HTTP server set up as a SOCKS5 proxy fails its check like any proxy that does not respond:
// the row, its menu, the panel and the edit sheet show what they show for every such proxy, and
// nothing offers to change its type.
TEST_F(ProxiesPageTest, AServerOfTheOtherProtocolIsAProxyThatDoesNotRespond) {
    ASSERT_EQ(berlin.kind, ProxyKind::socks5);
    healths({ProxyHealth(berlin.id, ProxyCheck::failed, {}, {}, "SOCKS5 rejected the authentication method")});
    open();
    model->selectedProxy.set(berlin.id);
    settle();
    EXPECT_EQ(list()->rows()->paintedContent(0).latency, "Not responding");
    EXPECT_EQ(list()->rows()->paintedContent(0).detail, serverText(berlin.host, berlin.port));
    EXPECT_EQ(menuOf(0), (std::vector<std::string>{"Edit…", "Delete proxy"}));
    EXPECT_TRUE(hasLabel(page->panel(), "Not responding: SOCKS5 rejected the authentication method"));
    model->editingProxy.set(berlin.id);
    settle();
    ASSERT_NE(page->editSheet(), nullptr);
    for (QWidget* root : {static_cast<QWidget*>(page->panel()), static_cast<QWidget*>(page->editSheet())})
        for (const auto* button : root->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->text().startsWith("Use ")) << button->text().toStdString();
}

TEST_F(ProxiesPageTest, NamesFromUsersAndCheckServicesAreShownAsPlainText) {
    auto marked = berlin;
    marked.name = "<b>bold</b> & <i>co</i>";
    model->proxies().updateProxy(marked, "");
    auto report = berlinReport();
    report.org = "<img src=x>Org";
    report.city = "<a href=x>City</a>";
    report.sources = {{"<u>db</u>", "DE", "<s>Town</s>"}};
    healths({ProxyHealth(berlin.id, ProxyCheck::ok, kExit, 84, {}, {}, report)});
    open();
    for (auto* label : page->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_TRUE(hasLabel(page->panel(), "<img src=x>Org"));
    EXPECT_TRUE(hasLabel(page->panel(), "<u>db</u>"));
    EXPECT_EQ(list()->rows()->data(list()->rows()->index(0)).toString().toStdString(), marked.name);
}

TEST_F(ProxiesPageTest, TheAddSheetFromUntouchedToAdded) {
    harness.clipboard.content = "Dear customer, thank you";
    open();
    page->openAddSheet();
    AddProxySheet* sheet = page->addSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->fields()->portField()->text(), "1080");
    EXPECT_EQ(sheet->fields()->error(), std::nullopt);
    EXPECT_EQ(sheet->addButton()->text(), "Add");
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    EXPECT_EQ(sheet->fields()->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet->form().text, "");  // prose is not taken

    // Typing a host with the port cleared shows the port's message.
    sheet->fields()->portField()->clear();
    emit sheet->fields()->portField()->textEdited("");
    QTest::keyClicks(sheet->fields()->hostField(), "h.example");
    EXPECT_EQ(sheet->fields()->error(), "Port must be 1-65535");
    // Typed out key by key, the line is taken at the port's first digit and the port goes on
    // in Port, not onto the end of the address.
    sheet->fields()->hostField()->clear();
    emit sheet->fields()->hostField()->textEdited("");
    QApplication::setActiveWindow(sheet);
    sheet->fields()->hostField()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), sheet->fields()->hostField());
    for (const char key : std::string("bob:pw@10.1.2.3:3128")) QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(sheet->fields()->hostField()->text(), "10.1.2.3");
    EXPECT_EQ(sheet->fields()->portField()->text(), "3128");
    EXPECT_EQ(sheet->fields()->loginField()->text(), "bob");
    sheet->fields()->nameField()->clear();
    emit sheet->fields()->nameField()->textEdited("");
    // A whole line pasted into Server fills the form.
    sheet->fields()->hostField()->clear();
    sheet->fields()->hostField()->insert("alice:s3cret@new.example:3128");
    EXPECT_EQ(sheet->fields()->portField()->text(), "3128");
    EXPECT_EQ(sheet->fields()->loginField()->text(), "alice");
    EXPECT_EQ(sheet->fields()->nameField()->text(), "new.example");
    EXPECT_EQ(sheet->fields()->error(), std::nullopt);

    // Several: three non-blank lines, two of them proxies.
    sheet->setSeveral(true);
    sheet->editor()->setValue("a.example:1080\n\n  \nhttps://b.example:443\nc.example:1080:u:p");
    EXPECT_EQ(sheet->unrecognizedLabel()->text().toStdString(), "Not recognized: 1");
    EXPECT_EQ(sheet->addButton()->text(), "Add 2");
    harness.clipboard.content = "d.example:1080";
    sheet->pasteButton()->click();
    EXPECT_EQ(sheet->form().text, "d.example:1080");
    EXPECT_FALSE(sheet->unrecognizedLabel()->isVisible());
    sheet->setSeveral(false);
    EXPECT_EQ(sheet->fields()->hostField()->text(), "new.example");  // the form was kept

    // Return adds; the new proxy is selected and checked, the sheet closes and forgets.
    QTest::keyClick(sheet->fields()->hostField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(page->addSheet(), nullptr);
    const auto added = model->profile().proxies.back();
    EXPECT_EQ(added.host, "new.example");
    EXPECT_EQ(model->proxies().password(added.id), "s3cret");
    EXPECT_EQ(model->selectedProxy(), added.id);
    answerPushes();
    EXPECT_EQ(harness.engine->count(FakeEngineClient::Request::Kind::check), 1u);
}

TEST_F(ProxiesPageTest, TheAddSheetTakesProxyLinesFromTheClipboardAndEscapeCancels) {
    harness.clipboard.content = "a.example:1080\nb.example:1080";
    open();
    page->openAddSheet();
    AddProxySheet* sheet = page->addSheet();
    EXPECT_EQ(sheet->form().text, "a.example:1080\nb.example:1080");
    EXPECT_FALSE(sheet->form().several);
    QTest::keyClicks(sheet->fields()->passwordField(), "typed");
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(page->addSheet(), nullptr);
    EXPECT_EQ(model->profile().proxies.size(), 2u);
}

TEST_F(ProxiesPageTest, TheEditSheetSavesOnlyAValidChange) {
    auto withLogin = tokyo;
    withLogin.username = "tok";
    model->proxies().updateProxy(withLogin, "old");
    model->editingProxy.set(tokyo.id);
    open();
    EditProxySheet* sheet = page->editSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->fields()->passwordField()->text(), "old");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    auto* host = sheet->fields()->hostField();
    host->clear();
    emit host->textEdited("");
    EXPECT_EQ(sheet->fields()->error(), "Enter the server address");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    host->setText("jp.example.net");
    emit host->textEdited("jp.example.net");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());  // back where it started
    auto* password = sheet->fields()->passwordField();
    password->setText("new");
    emit password->textEdited("new");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    sheet->saveButton()->click();
    settle();
    EXPECT_EQ(model->proxies().password(tokyo.id), "new");
    EXPECT_EQ(model->profile().proxy(tokyo.id), withLogin);
    EXPECT_EQ(model->editingProxy(), std::nullopt);
    EXPECT_EQ(page->editSheet(), nullptr);

    // Cancel after edits leaves the proxy as it was.
    model->editingProxy.set(tokyo.id);
    settle();
    sheet = page->editSheet();
    sheet->fields()->nameField()->setText("Renamed");
    emit sheet->fields()->nameField()->textEdited("Renamed");
    child<QAbstractButton>(sheet, "cancel")->click();
    settle();
    EXPECT_EQ(model->profile().proxy(tokyo.id)->name, "Tokyo");
    EXPECT_EQ(model->editingProxy(), std::nullopt);
}

TEST_F(ProxiesPageTest, TheFactsGridHasAsManyColumnsAsFit) {
    EXPECT_EQ(columnsFor(269, 270, 12), 1);
    EXPECT_EQ(columnsFor(551, 270, 12), 1);
    EXPECT_EQ(columnsFor(552, 270, 12), 2);
    EXPECT_EQ(columnsFor(834, 270, 12), 3);
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{400, 1}, {700, 2}, {1000, 3}}) {
        ProxyFacts facts(*model, berlin, berlinOk(), berlinReport());
        facts.resize(width, facts.heightForWidth(width) > 0 ? facts.heightForWidth(width) : 2000);
        facts.show();
        QApplication::processEvents();
        EXPECT_EQ(facts.grid()->columns(), columns) << width;
    }
}

TEST_F(ProxiesPageTest, TheTrustBarsMarkerStaysOnTheBar) {
    const struct {
        double width;
        int value;
        double x;
    } cases[] = {{300, 0, 0}, {300, 100, 296}, {300, 50, 148}, {3, 50, 0}, {300, 1, 1}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(trustMarkerX(c.width, c.value), c.x) << c.width << " " << c.value;
}

TEST_F(ProxiesPageTest, AHelpButtonOpensItsTextAndClosesAgain) {
    HelpButton help("<b>plain</b> text");
    help.show();
    help.click();
    ASSERT_TRUE(help.isOpen());
    EXPECT_TRUE(help.popover()->windowFlags() & Qt::Popup);
    auto* label = help.popover()->findChild<QLabel*>();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->width(), HelpButton::kTextWidth);
    help.click();
    QApplication::processEvents();
    EXPECT_FALSE(help.isOpen());
}

}  // namespace
}  // namespace vorlane::testing
