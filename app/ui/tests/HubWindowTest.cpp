// The main window on the test profile: one window however often it is shown, its frame kept,
// closing it, the sidebar's rows and band, collapsing and expanding, drops and sheets.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QScrollArea>
#include <QScrollBar>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTest>

#include "app/services/Texts.h"
#include "app/ui/HubWindow.h"
#include "app/ui/hub/AppPicker.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/hub/NoticeBar.h"
#include "app/ui/hub/OverviewPage.h"
#include "app/ui/journal/JournalPage.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/settings/GeneralPickers.h"
#include "app/ui/updates/HeldBanner.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

// The work area of a 1920 x 1080 screen with a panel at the top (the offscreen platform's own
// screen is smaller than the window).
const QRect kWorkArea(0, 28, 1920, 1052);

class HubWindowTest : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        hub = std::make_unique<HubWindow>();
        hub->setModel(model.get());
        hub->setWorkArea(kWorkArea);
    }
    void TearDown() override {
        hub.reset();
        Appearance::setAnimationsEnabled(false);
        PaneFixture::TearDown();
    }
    void show() {
        hub->showHub();
        settle();
    }
    // A drag of `data` over the window, then its drop (or its leaving when `drop` is false).
    bool dragInto(QMimeData& data, bool drop) {
        HubView* view = hub->view();
        const QPoint middle = view->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        const bool shown = view->dropping() && view->dropTarget()->isVisible();
        if (drop) {
            QDropEvent dropped(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &dropped);
        } else {
            QDragLeaveEvent leave;
            QApplication::sendEvent(view, &leave);
        }
        settle();
        return shown;
    }

    std::unique_ptr<HubWindow> hub;
};

TEST_F(HubWindowTest, ShowingTwiceGivesOneWindowOfTheFirstSize) {
    show();
    const QWidget* content = hub->view();
    show();
    EXPECT_EQ(hub->view(), content);
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) windows += qobject_cast<HubWindow*>(widget) ? 1 : 0;
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(hub->isVisible());
    EXPECT_EQ(hub->size(), QSize(1200, 720));
    EXPECT_EQ(hub->minimumSize(), QSize(1080, 560));
    // The model's request to bring the window forward shows it again after a close.
    hub->close();
    EXPECT_FALSE(hub->isVisible());
    model->edits().openProxies(std::nullopt);
    EXPECT_TRUE(hub->isVisible());
    EXPECT_EQ(hub->view(), content);
}

TEST_F(HubWindowTest, TheFrameIsStoredAndRestoredAndACollapsedSidebarNarrowsTheMinimum) {
    show();
    hub->resize(1300, 800);
    hub->close();
    ASSERT_TRUE(harness.settings.contains(HubWindow::kFrameKey));
    harness.settings.setValue(Sidebar::kCollapsedKey, true);
    HubWindow again;
    again.setModel(model.get());
    again.setWorkArea(kWorkArea);
    again.showHub();
    settle();
    EXPECT_EQ(again.size(), QSize(1300, 800));
    EXPECT_EQ(again.minimumSize(), QSize(944, 560));
    EXPECT_EQ(again.view()->sidebar()->width(), Sidebar::kNarrowWidth);
}

// On a small screen the window, its minimum included, fits the work area; a frame stored on a
// larger screen comes back inside it.
TEST_F(HubWindowTest, TheWindowFitsSmallScreens) {
    const struct {
        const char* name;
        QRect area;
        std::optional<QRect> stored;  // a frame from another screen
    } screens[] = {
        {"1280 x 720 with a panel", QRect(0, 0, 1280, 692), std::nullopt},
        {"1024 x 768 with a panel", QRect(0, 32, 1024, 736), std::nullopt},
        {"1024 x 768, a frame from 1920 x 1080", QRect(0, 32, 1024, 736), QRect(700, 300, 1300, 800)},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        harness.settings.remove(HubWindow::kFrameKey);
        if (screen.stored) {
            HubWindow large;
            large.setModel(model.get());
            large.setWorkArea(kWorkArea);
            large.showHub();
            large.setGeometry(*screen.stored);
            settle();
            large.saveFrame();
        }
        HubWindow window;
        window.setModel(model.get());
        window.setWorkArea(screen.area);
        window.showHub();
        settle();
        EXPECT_LE(window.minimumWidth(), screen.area.width());
        EXPECT_GE(window.minimumWidth(), HubView::kMinimumWidth);
        EXPECT_TRUE(screen.area.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height();
        EXPECT_GE(window.width(), window.minimumWidth());
        EXPECT_GE(window.height(), window.minimumHeight());
    }
}

TEST_F(HubWindowTest, ClosingClearsThePickersAndSavesTheHistoryAtOnce) {
    show();
    model->edits().setMode(AppMode::blocked, mail.id);  // a journal line: the history has changes
    ASSERT_TRUE(model->history().isDirty());
    ASSERT_TRUE(model->history().path().has_value());
    model->showAppPicker.setSilently(true);
    model->showSitePicker.setSilently(true);
    hub->close();
    EXPECT_FALSE(model->showAppPicker());
    EXPECT_FALSE(model->showSitePicker());
    EXPECT_FALSE(model->history().isDirty());
    EXPECT_TRUE(std::filesystem::exists(*model->history().path()));
}

// The window's part of the sidebar: each step from the frame before it.
TEST_F(HubWindowTest, SidebarResizeTable) {
    show();
    struct Step {
        bool collapsed;
        int startX, startWidth;
        int width, minimumWidth;
        std::optional<int> narrowedBy;
    };
    const std::vector<Step> steps{
        {true, 100, 1080, 944, 944, 136},    // collapse from the base width
        {false, 100, 944, 1080, 1080, {}},   // expand gives it back
        {true, 100, 1300, 1164, 944, 136},   // a wider window narrows by the full amount
        {true, 100, 1000, 944, 944, 56},     // never below the narrow minimum
        {false, 100, 944, 1080, 1080, {}},   // gives back 56, and never ends below 1080
        {false, 100, 944, 1080, 1080, {}},   // no collapse outstanding: by the default 136
    };
    for (const auto& step : steps) {
        hub->setMinimumWidth(944);  // as with the sidebar collapsed
        hub->setGeometry(step.startX, 100, step.startWidth, 720);
        hub->resizeForSidebar(step.collapsed, Sidebar::collapseWidth(), 0.2);
        EXPECT_EQ(hub->width(), step.width) << step.startWidth;
        EXPECT_EQ(hub->minimumWidth(), step.minimumWidth) << step.startWidth;
        EXPECT_EQ(hub->narrowedBy(), step.narrowedBy) << step.startWidth;
    }
    // Near the right edge of the screen an expand slides the window left, never past the left
    // edge of the visible frame.
    const QRect visible = kWorkArea;
    hub->setMinimumWidth(944);
    hub->setGeometry(visible.right() - 900, 100, 944, 720);
    hub->resizeForSidebar(false, Sidebar::collapseWidth(), 0.2);
    EXPECT_EQ(hub->width(), 1080);
    // (The offscreen platform may shift a placed window by its 2 px frame margin.)
    EXPECT_NEAR(hub->x(), std::max(visible.left(), visible.right() + 1 - 1080), 2);
}

// Collapsing again while the expand still animates: the window ends narrow with the narrow
// minimum (the expand's end must not put the wide minimum back).
TEST_F(HubWindowTest, CollapsingDuringTheExpandAnimationKeepsTheNarrowMinimum) {
    show();
    Appearance::setAnimationsEnabled(true);
    hub->setResizeMilliseconds(150);
    hub->setGeometry(100, 100, 1080, 720);
    hub->resizeForSidebar(true, Sidebar::collapseWidth(), 0.2);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !hub->resizing(); }, 2000));
    EXPECT_EQ(hub->width(), 944);
    hub->resizeForSidebar(false, Sidebar::collapseWidth(), 0.2);
    ASSERT_TRUE(hub->resizing());
    hub->resizeForSidebar(true, Sidebar::collapseWidth(), 0.2);  // while the expand still runs
    ASSERT_TRUE(QTest::qWaitFor([this] { return !hub->resizing(); }, 2000));
    QTest::qWait(200);  // past the end the first animation would have had
    EXPECT_EQ(hub->minimumWidth(), 944);
    EXPECT_LE(hub->width(), 1080);
    EXPECT_GE(hub->width(), 944);
}

TEST_F(HubWindowTest, TheCollapseButtonNarrowsColumnAndWindowAndIsRemembered) {
    show();
    hub->setGeometry(100, 100, 1080, 720);
    Sidebar* sidebar = hub->view()->sidebar();
    EXPECT_EQ(sidebar->width(), Sidebar::kWideWidth);
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->collapseButtonRect().center());
    settle();
    EXPECT_TRUE(sidebar->collapsed());
    EXPECT_EQ(harness.settings.value(Sidebar::kCollapsedKey), Json(true));
    EXPECT_EQ(sidebar->width(), Sidebar::kNarrowWidth);
    EXPECT_EQ(hub->width(), 944);
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->collapseButtonRect().center());
    settle();
    EXPECT_EQ(sidebar->width(), Sidebar::kWideWidth);
    EXPECT_EQ(hub->width(), 1080);
}

// The collapse button is reached by keyboard: the next Tab after the sidebar's rows, with its
// ring; Enter collapses the column and Space expands it again, the focus staying on it.
TEST_F(HubWindowTest, TheCollapseButtonIsReachedAndUsedByKeyboard) {
    show();
    hub->setGeometry(100, 100, 1080, 720);
    hub->activateWindow();
    QApplication::setActiveWindow(hub.get());
    Sidebar* sidebar = hub->view()->sidebar();
    sidebar->setAnimationMilliseconds(0);
    sidebar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebar, Qt::Key_Tab);
    QWidget* button = QApplication::focusWidget();
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->objectName(), "collapseSidebar") << button->objectName().toStdString();
    EXPECT_TRUE(sidebar->isAncestorOf(button));
    EXPECT_TRUE(FocusRing::shown(*button));
    EXPECT_TRUE(sidebar->collapseButtonRect().contains(button->geometry().center()));
    QTest::keyClick(button, Qt::Key_Return);
    settle();
    EXPECT_TRUE(sidebar->collapsed());
    EXPECT_EQ(sidebar->width(), Sidebar::kNarrowWidth);
    ASSERT_EQ(QApplication::focusWidget(), button);
    EXPECT_TRUE(sidebar->collapseButtonRect().contains(button->geometry().center()));
    QTest::keyClick(button, Qt::Key_Space);
    settle();
    EXPECT_FALSE(sidebar->collapsed());
    EXPECT_EQ(sidebar->width(), Sidebar::kWideWidth);
    // Shift+Tab goes back to the rows.
    QTest::keyClick(button, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), sidebar);
}

TEST_F(HubWindowTest, UpAndDownInTheSidebarOpenThePageAboveOrBelow) {
    show();
    Sidebar* sidebar = hub->view()->sidebar();
    std::vector<HubSection> order;
    for (const auto& row : sidebar->rows()) order.push_back(row.section);
    ASSERT_GE(order.size(), 2u);
    model->section.set(order.front());
    settle();
    QTest::keyClick(sidebar, Qt::Key_Up);  // the first row stays
    settle();
    EXPECT_EQ(model->section(), order.front());
    QTest::keyClick(sidebar, Qt::Key_Down);
    settle();
    EXPECT_EQ(model->section(), order[1]);
    QTest::keyClick(sidebar, Qt::Key_Up);
    settle();
    EXPECT_EQ(model->section(), order.front());
    model->section.set(order.back());
    settle();
    QTest::keyClick(sidebar, Qt::Key_Down);  // the last row stays
    settle();
    EXPECT_EQ(model->section(), order.back());
}

TEST_F(HubWindowTest, SidebarRowsAndBandFollowTheModel) {
    show();
    Sidebar* sidebar = hub->view()->sidebar();
    auto titles = [sidebar] {
        std::vector<std::string> out;
        for (const auto& row : sidebar->rows()) out.push_back(row.title + (row.badge ? " " + *row.badge : ""));
        return out;
    };
    // Before setup is dismissed: two rows, a grey band without a line.
    model->setupDismissed.set(false);
    model->setupStage.set(SetupStage::goals);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"First steps", "Settings"}));
    EXPECT_FALSE(sidebar->status().showsLine);
    EXPECT_EQ(sidebar->status().colour, Palette::withOpacity(Palette::grey().resolve(true), 0.35));
    model->setupStage.set(SetupStage::engine);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"First steps 2/4", "Settings"}));
    model->setupStage.set(SetupStage::done);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"First steps", "Settings"}));

    model->setupDismissed.set(true);
    model->availability.set(EngineAvailability::Kind::running);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Protection", "Apps", "Proxies", "Log", "Settings", "About"}));
    EXPECT_EQ(sidebar->status().title, "Protected");
    EXPECT_EQ(sidebar->status().colour, Palette::lime().resolve(true));
    EXPECT_EQ(sidebar->status().detail, "");
    EXPECT_FALSE(sidebar->rows()[2].alert.has_value());

    EngineStatus status;
    status.proxies = {ProxyHealth(berlin.id, ProxyCheck::failed), ProxyHealth(tokyo.id, ProxyCheck::checking)};
    model->status.set(status);
    settle();
    EXPECT_EQ(sidebar->rows()[2].alert, Palette::red().resolve(true));

    // Running with nothing diverted to it: "Not routing", whatever the rules say; an engine that
    // diverts (or does not say) is judged by its rules again.
    for (const std::optional<bool> diverting : {std::optional(false), std::optional(true), std::optional<bool>()}) {
        status.diverting = diverting;
        model->status.set(status);
        settle();
        const bool notRouting = diverting == false;
        EXPECT_EQ(sidebar->status().title == "Not routing", notRouting) << sidebar->status().title;
        if (!notRouting) continue;
        EXPECT_EQ(sidebar->status().colour, Palette::red().resolve(true));
        EXPECT_TRUE(sidebar->status().showsLine);
        EXPECT_EQ(sidebar->status().collapsedSymbol, "exclamationmark.triangle.fill");
        EXPECT_EQ(sidebar->status().detail, localized("The Vorlane service runs, but no traffic of this computer reaches it"));
        EXPECT_TRUE(sidebar->rows()[0].alert.has_value());
    }
    // Nothing pinned: not protected, and the band names the pins line as the problem.
    const RoutingProfile pinned = model->profile();
    status.diverting.reset();
    status.proxies.clear();
    model->status.set(status);
    model->profile.set(RoutingProfile{});
    settle();
    EXPECT_EQ(sidebar->status().title, "Not protected");
    EXPECT_EQ(sidebar->status().colour, Palette::red().resolve(true));
    EXPECT_EQ(sidebar->status().detail, "Nothing pinned");
    EXPECT_TRUE(sidebar->rows()[0].alert.has_value());
    model->profile.set(pinned);

    // A pause is what the user asked for, diverting or not.
    status.diverting = false;
    model->status.set(status);

    model->availability.set(EngineAvailability::Kind::paused);
    settle();
    EXPECT_EQ(sidebar->status().title, "Paused");
    EXPECT_EQ(sidebar->status().colour, Palette::amber().resolve(true));
    EXPECT_EQ(sidebar->status().collapsedSymbol, "pause.fill");
    EXPECT_EQ(sidebar->status().detail, localized("Apps connect as if Vorlane weren’t running"));
    // Paused is not protected: the checklist's engine line is bad.
    EXPECT_EQ(sidebar->rows()[0].alert, Palette::red().resolve(true));

    model->availability.set(EngineAvailability::failed("no daemon"));
    settle();
    EXPECT_EQ(sidebar->status().title, "Not protected");
    EXPECT_EQ(sidebar->status().colour, Palette::red().resolve(true));
    EXPECT_EQ(sidebar->status().detail, localized("The Vorlane service isn’t running"));
    EXPECT_EQ(sidebar->status().collapsedSymbol, "exclamationmark.triangle.fill");
    EXPECT_TRUE(sidebar->rows()[0].alert.has_value());

    // A row click shows its page.
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rowRect(1).center());
    settle();
    EXPECT_EQ(model->section(), HubSection::overview);
    EXPECT_NE(qobject_cast<OverviewPage*>(hub->view()->page()), nullptr);
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rowRect(3).center());
    settle();
    EXPECT_EQ(model->section(), HubSection::journal);
    EXPECT_NE(qobject_cast<JournalPage*>(hub->view()->page()), nullptr);
}

TEST_F(HubWindowTest, TheHeldBannerSpansTheContentColumnOnly) {
    show();
    HubView* view = hub->view();
    HeldBanner* banner = view->heldBanner();
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());
    model->heldForUpdate.set({10});
    settle();
    ASSERT_TRUE(banner->isVisible());
    const QRect sidebar = view->sidebar()->geometry();
    const QRect held = banner->geometry();
    EXPECT_EQ(banner->parentWidget(), view);
    EXPECT_EQ(sidebar.top(), 0) << "the sidebar runs from the top, beside the banner";
    EXPECT_EQ(held.left(), sidebar.right() + 1);
    EXPECT_EQ(held.right(), view->rect().right());
    EXPECT_EQ(held.top(), 0);
    EXPECT_EQ(view->page()->geometry().top(), held.bottom() + 1) << "the page below it";
    model->heldForUpdate.set({});
    settle();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(view->page()->geometry().top(), 0);
}

// Back in the app with a proxy line copied elsewhere: offered only where one can be added.
TEST_F(HubWindowTest, BecomingActiveLooksAtTheClipboardWhereAProxyCanBeAdded) {
    model->setupDismissed.set(false);
    show();
    const struct {
        const char* name;
        HubSection section;
        SetupStage stage;
        bool buying;
        bool looks;
    } cases[] = {
        {"setup, proxy step", HubSection::setup, SetupStage::proxy, false, true},
        {"setup, apps step", HubSection::setup, SetupStage::apps, false, false},
        {"proxies page, buying", HubSection::proxies, SetupStage::proxy, true, true},
        {"proxies page, not buying", HubSection::proxies, SetupStage::proxy, false, false},
        {"apps page, buying flag left set", HubSection::overview, SetupStage::proxy, true, false},
    };
    int line = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setupStage.set(c.stage);
        model->buyingProxy.set(c.buying);
        model->section.set(c.section);
        settle();
        model->clipboardProxy.set(std::nullopt);
        // Copied while the app was in the background: only the return can find it.
        harness.clipboard.setText("n" + std::to_string(++line) + ".example.net:1080:ann:secret");
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_FALSE(model->clipboardProxy().has_value()) << "leaving the app looks at nothing";
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(model->clipboardProxy().has_value(), c.looks);
    }
}

TEST_F(HubWindowTest, PagesCanBePluggedIn) {
    show();
    model->section.set(HubSection::journal);
    settle();
    hub->setPage(HubSection::journal, [](AppModel&, QWidget* parent) {
        auto* page = new QWidget(parent);
        page->setObjectName("pluggedJournal");
        return page;
    });
    EXPECT_EQ(hub->view()->page()->objectName(), "pluggedJournal");
}

TEST_F(HubWindowTest, TheNoticeShowsAlongTheBottom) {
    show();
    model->section.set(HubSection::overview);
    EXPECT_FALSE(hub->view()->noticeBar()->isVisible());
    model->showNotice("Something happened");
    settle();
    NoticeBar* bar = hub->view()->noticeBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), "Something happened");
    EXPECT_EQ(bar->geometry().bottom(), hub->view()->rect().bottom());
    harness.scheduler.advance(AppModel::kNoticeLifetime + 1);
    settle();
    EXPECT_FALSE(bar->isVisible());
}

// Programs and desktop entries dropped on the window go through the model's checks.
TEST_F(HubWindowTest, DropsAddAppsThroughTheModel) {
    show();
    model->section.set(HubSection::protection);
    const std::string program = folder.path() + "/tool";
    std::filesystem::copy_file("/bin/true", program);
    const std::string document = folder.path() + "/notes.txt";
    std::ofstream(document) << "text";

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(program))});
    EXPECT_TRUE(dragInto(files, false));
    EXPECT_FALSE(hub->view()->dropping());
    const std::size_t before = model->profile().routes.size();
    EXPECT_TRUE(dragInto(files, true));
    EXPECT_FALSE(hub->view()->dropTarget()->isVisible());
    EXPECT_EQ(model->profile().routes.size(), before + 1);
    EXPECT_EQ(model->section(), HubSection::overview);

    QMimeData paper;
    paper.setUrls({QUrl::fromLocalFile(QString::fromStdString(document))});
    dragInto(paper, true);
    EXPECT_EQ(model->profile().routes.size(), before + 1);
    EXPECT_TRUE(model->notice().has_value());

    QMimeData words;
    words.setText("not a file");
    EXPECT_FALSE(dragInto(words, false));
}

TEST_F(HubWindowTest, SheetsOpenFromTheModelAndClearItWhenClosed) {
    show();
    model->editingNote.set(chat.id);
    settle();
    QDialog* sheet = hub->view()->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_STREQ(sheet->metaObject()->className(), "vorlane::NoteSheet");
    sheet->reject();
    settle();
    EXPECT_FALSE(model->editingNote().has_value());

    model->editingGroup.set(banks.id);
    settle();
    ASSERT_NE(hub->view()->sheet(), nullptr);
    EXPECT_STREQ(hub->view()->sheet()->metaObject()->className(), "vorlane::SiteSheet");
    hub->view()->sheet()->reject();
    settle();
    EXPECT_FALSE(model->editingGroup().has_value());

    // A group that no longer exists opens nothing.
    model->editingGroup.set(Uuid::random());
    settle();
    EXPECT_EQ(hub->view()->sheet(), nullptr);

    // The app picker: a program chosen with "Other…" is added, and closing clears the flag.
    const std::string program = folder.path() + "/picked";
    std::filesystem::copy_file("/bin/true", program);
    harness.files.picks = {program};
    const std::size_t before = model->profile().routes.size();
    model->showAppPicker.set(true);
    settle();
    auto* picker = qobject_cast<AppPicker*>(hub->view()->sheet());
    ASSERT_NE(picker, nullptr);
    picker->chooseOther();
    settle();
    EXPECT_FALSE(model->showAppPicker());
    EXPECT_EQ(hub->view()->sheet(), nullptr);
    ASSERT_EQ(model->profile().routes.size(), before + 1);
    EXPECT_EQ(model->profile().routes.back().application.name, "picked");
}

// Keyboard only: on every page of the window, Tab stops only where the focus shows. A scrolling
// area is never a stop of its own, unless (the log) it has nothing inside to focus and shows
// a ring when it has the focus.
TEST_F(HubWindowTest, TabStopsOnlyWhereTheFocusShows) {
    show();
    for (const HubSection section : {HubSection::protection, HubSection::overview, HubSection::proxies,
                                     HubSection::journal}) {
        SCOPED_TRACE(std::string(rawValue(section)));
        model->section.set(section);
        model->selectedRoute.set(browser.id);  // the pane beside the list, with its menu
        settle();
        hub->activateWindow();
        QApplication::setActiveWindow(hub.get());
        std::vector<QWidget*> stops;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : hub.get(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (!focus || std::find(stops.begin(), stops.end(), focus) != stops.end()) break;
            stops.push_back(focus);
        }
        EXPECT_FALSE(stops.empty());
        // The list and the pane's menu button draw themselves otherwise while Tab has put the
        // focus on them.
        for (QWidget* stop : stops) {
            if (stop->objectName() != "overviewList" && stop->objectName() != "menu") continue;
            stop->setFocus(Qt::TabFocusReason);
            const QImage focused = stop->grab().toImage();
            hub->setFocus(Qt::OtherFocusReason);
            EXPECT_NE(stop->grab().toImage(), focused)
                << stop->metaObject()->className() << " '" << stop->objectName().toStdString() << "' shows no focus";
        }
        bool logReached = false;
        for (QWidget* stop : stops) {
            // Item views draw their own current row; a plain scrolling area needs the ring.
            auto* area = qobject_cast<QScrollArea*>(stop);
            if (!area) continue;
            auto* ring = area->findChild<QWidget*>("scrollFocusRing", Qt::FindDirectChildrenOnly);
            EXPECT_NE(ring, nullptr) << stop->objectName().toStdString();
            if (!ring) continue;
            logReached = logReached || stop->objectName() == "journalScroll";
            // The ring is drawn once the area has the focus from the keyboard.
            area->setFocus(Qt::TabFocusReason);
            EXPECT_TRUE(FocusRing::shown(*area));
            const QImage focused = ring->grab().toImage();
            hub->setFocus(Qt::OtherFocusReason);
            EXPECT_NE(ring->grab().toImage(), focused);
        }
        EXPECT_EQ(logReached, section == HubSection::journal);
    }
}

// A new look or interface language builds the content again: the control the keyboard was on
// keeps the focus (its ring still shown) and the page keeps its scroll position.
TEST_F(HubWindowTest, BuildingTheContentAgainKeepsTheKeyboardsPlace) {
    show();
    model->section.set(HubSection::settings);
    settle();
    hub->activateWindow();
    QApplication::setActiveWindow(hub.get());
    ThemePicker* picker = nullptr;
    for (int i = 0; i < 40 && !picker; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : hub.get(), Qt::Key_Tab);
        picker = qobject_cast<ThemePicker*>(QApplication::focusWidget());
    }
    ASSERT_NE(picker, nullptr) << "Tab never reached the theme";
    ASSERT_TRUE(FocusRing::shown(*picker));
    auto* scroll = qobject_cast<QScrollArea*>(picker->parentWidget());
    for (QWidget* at = picker; at && !scroll; at = at->parentWidget()) scroll = qobject_cast<QScrollArea*>(at);
    ASSERT_NE(scroll, nullptr);
    const int bottom = scroll->verticalScrollBar()->maximum();
    ASSERT_GT(bottom, 0) << "the settings page must scroll in this window";
    scroll->verticalScrollBar()->setValue(bottom);

    // Watched rather than compared: the new content may be made at the old one's address.
    const QPointer<HubView> before = hub->view();
    hub->scheduleRefresh();
    settle();
    ASSERT_TRUE(before.isNull()) << "the content was not built again";
    auto* again = qobject_cast<ThemePicker*>(QApplication::focusWidget());
    ASSERT_NE(again, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                              : "no focus");
    EXPECT_TRUE(hub->view()->isAncestorOf(again));
    EXPECT_TRUE(FocusRing::shown(*again));
    QScrollArea* newScroll = nullptr;
    for (QWidget* at = again; at && !newScroll; at = at->parentWidget()) newScroll = qobject_cast<QScrollArea*>(at);
    ASSERT_NE(newScroll, nullptr);
    // The new page takes its old place once it is laid out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return newScroll->verticalScrollBar()->value() == bottom; }, 2000))
        << newScroll->verticalScrollBar()->value() << " of " << bottom;
}

}  // namespace
}  // namespace vorlane::testing
