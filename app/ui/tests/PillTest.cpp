// The floating pill: where its strip stands, its menu, its look and texts, and the controller
// that shows, expands, collapses and moves it, offscreen with a recording window system.
#include <cmath>

#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "app/services/Texts.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ToneColor.h"
#include "app/ui/pill/PillController.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

class RecordingFloatingWindows final : public FloatingWindows {
public:
    void pin(std::uint64_t window) override { pinned.push_back(window); }
    void setShape(std::uint64_t window, const std::vector<FloatingRect>& region) override {
        regions.emplace_back(window, region);
    }
    std::vector<std::uint64_t> pinned;
    std::vector<std::pair<std::uint64_t, std::vector<FloatingRect>>> regions;
};

// --- placement ---------------------------------------------------------------------------------

struct PlaceCase {
    const char* name;
    std::optional<Json> stored;
    PillScreens screens;
    std::optional<QRect> frame;
};

class PlacePill : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlacePill, StandsWhereItWasDraggedWhileAScreenShowsThatPlaceElseTopCentreOfTheMainScreen) {
    EXPECT_EQ(placePill(GetParam().stored, GetParam().screens), GetParam().frame);
}

const QRect kLaptop(0, 24, 1440, 876);       // below a 24 px top panel
const QRect kMonitor(1440, 0, 2560, 1440);
const QRect kLaptopTop(400, 28, 640, 30);    // centred, 4 px below the available top

INSTANTIATE_TEST_SUITE_P(
    Pill, PlacePill,
    ::testing::Values(PlaceCase{"nothingStored", std::nullopt, {{kLaptop}, 0}, kLaptopTop},
                      PlaceCase{"stored", Json::array({100, 500}), {{kLaptop}, 0}, QRect(100, 500, 640, 30)},
                      PlaceCase{"storedFractions", Json::array({100.4, 499.6}), {{kLaptop}, 0}, QRect(100, 500, 640, 30)},
                      PlaceCase{"onTheSecondScreen", Json::array({2000, 300}), {{kLaptop, kMonitor}, 0},
                                QRect(2000, 300, 640, 30)},
                      PlaceCase{"screenRemoved", Json::array({2000, 300}), {{kLaptop}, 0}, kLaptopTop},
                      PlaceCase{"oneNumber", Json::array({100}), {{kLaptop}, 0}, kLaptopTop},
                      PlaceCase{"threeNumbers", Json::array({100, 200, 300}), {{kLaptop}, 0}, kLaptopTop},
                      PlaceCase{"texts", Json::array({"a", "b"}), {{kLaptop}, 0}, kLaptopTop},
                      PlaceCase{"notAnArray", Json("100,200"), {{kLaptop}, 0}, kLaptopTop},
                      PlaceCase{"mainIsTheSecond", std::nullopt, {{kLaptop, kMonitor}, 1}, QRect(2400, 4, 640, 30)},
                      PlaceCase{"noScreen", Json::array({100, 500}), {{}, 0}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// --- look, texts and menu ----------------------------------------------------------------------

double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(PillLookTest, TheOutlineCapsuleFollowsTheAppearanceSoItsTextAlwaysStandsOut) {
    for (const bool dark : {false, true}) {
        Appearance::setDark(dark);
        for (const Tone tone : {Tone::proxy, Tone::blocked, Tone::direct, Tone::bypass, Tone::warning, Tone::outage,
                                Tone::neutral}) {
            const PillLook look = pillLook(tone, PillStyle::outline);
            EXPECT_EQ(look.text, Palette::primary()) << "the label colour is kept";
            EXPECT_GT(contrast(look.text, look.fill), 7.0) << "dark=" << dark << " tone=" << static_cast<int>(tone);
            EXPECT_EQ(look.dot, toneColor(tone));
            EXPECT_EQ(look.border, Palette::withOpacity(toneColor(tone), 0.55));
        }
    }
    Appearance::setDark(false);
}

TEST(PillLookTest, TheFilledCapsuleByTone) {
    struct Case {
        Tone tone;
        bool dark;
        QColor fill;
        QColor text;
    };
    const QColor white(Qt::white);
    for (const bool dark : {false, true}) {
        Appearance::setDark(dark);
        for (const Case& c : {Case{Tone::proxy, dark, Palette::lime()(), Palette::onLime()()},
                              Case{Tone::warning, dark, toneColor(Tone::warning), Palette::onLime()()},
                              Case{Tone::blocked, dark, toneColor(Tone::blocked), dark ? Palette::rgb(0x16181B) : white},
                              Case{Tone::outage, dark, toneColor(Tone::outage), white},
                              Case{Tone::direct, dark, toneColor(Tone::direct), white},
                              Case{Tone::bypass, dark, toneColor(Tone::bypass), white},
                              Case{Tone::neutral, dark, toneColor(Tone::neutral), white}}) {
            const PillLook look = pillLook(c.tone, PillStyle::filled);
            EXPECT_EQ(look.fill, c.fill) << static_cast<int>(c.tone) << dark;
            EXPECT_EQ(look.text, c.text) << static_cast<int>(c.tone) << dark;
            EXPECT_FALSE(look.dot);
            EXPECT_FALSE(look.border);
        }
    }
    Appearance::setDark(false);
    EXPECT_EQ(pillStyleFromRawValue("filled"), PillStyle::filled);
    EXPECT_EQ(pillStyleFromRawValue("Filled"), PillStyle::outline);
    EXPECT_EQ(pillStyleFromRawValue(""), PillStyle::outline);
}

TEST(PillTextsTest, OneWordCollapsedAndNameStateAndDetailExpanded) {
    const AppRoute rule = AppRoute::make(Uuid::random(), ApplicationRule{"/opt/a", "Chat", "chat", {"chat"}}, AppMode::proxy);
    auto texts = [&](RouteState state, bool detail) {
        std::vector<std::string> out;
        for (const auto& t : pillTexts(rule, state, detail)) out.push_back(t.text);
        return out;
    };
    using V = std::vector<std::string>;
    const RouteState proxy{Tone::proxy, "Berlin", "exit 203.0.113.7", std::nullopt};
    const RouteState down{Tone::outage, "Through Berlin", "Proxy not responding. Connections blocked", std::nullopt};
    const RouteState paused{Tone::warning, "Paused", "x", std::nullopt};
    const struct {
        const char* name;
        RouteState state;
        V collapsed;
        V expanded;
    } cases[] = {
        {"proxy: its mode, and its exit expanded", proxy, {ModeLabels::title(AppMode::proxy)},
         {"Chat", "Berlin", "exit 203.0.113.7"}},
        {"blocked: its mode", {Tone::blocked, "Blocked", std::nullopt, std::nullopt},
         {ModeLabels::title(AppMode::blocked)}, {"Chat", "Blocked"}},
        // An alert is a bare "!" collapsed, and the name with the state's title expanded.
        {"outage", down, {"!"}, {"Chat", "Through Berlin"}},
        {"warning", paused, {"!"}, {"Chat", "Paused"}},
        {"neutral: its title", {Tone::neutral, "Starting", std::nullopt, std::nullopt}, {"Starting"},
         {"Chat", "Starting"}},
        // A relaunch hint takes the place of the title and hides the detail.
        {"relaunch hint", {Tone::proxy, "Berlin", "exit 203.0.113.7", "Relaunch it"},
         {ModeLabels::title(AppMode::proxy)}, {"Chat", "Relaunch it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(c.state, false), c.collapsed);
        EXPECT_EQ(texts(c.state, true), c.expanded);
    }
}

class PillMenu : public PaneFixture {
protected:
    struct Line {
        std::string title;
        bool checked;
        friend bool operator==(const Line&, const Line&) = default;
    };
    std::vector<Line> menu(const AppRoute& rule, const RouteState& state, const PillActions& actions = {}) {
        std::vector<Line> out;
        for (const auto& item : PillView::menuItems(*model, rule.id, rule, state, pill, actions)) {
            out.push_back({item.title, item.checked});
        }
        return out;
    }
    PillState pill;
};

TEST_F(PillMenu, ItemsByProxiesRelaunchHintAndUpdate) {
    const Line sep{"", false};
    auto modes = [](std::optional<AppMode> current) {
        std::vector<Line> out;
        for (const AppMode mode : {AppMode::blocked, AppMode::direct, AppMode::bypass}) {
            out.push_back({ModeLabels::summary(mode), current == mode});
        }
        return out;
    };
    auto join = [](std::vector<std::vector<Line>> parts) {
        std::vector<Line> out;
        for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const std::vector<Line> tail{{localized("Quit %@", {"Browser"}), false},
                                 sep,
                                 {localized("Open Vorlane"), false},
                                 {localized("Put the pill back on top"), false}};
    const RouteState plain{Tone::proxy, "Berlin", std::nullopt, std::nullopt};

    EXPECT_EQ(menu(browser, plain), join({{{localized("Through proxy: %@", {"Berlin"}), true},
                                           {localized("Through proxy: %@", {"Tokyo"}), false},
                                           sep},
                                          modes(std::nullopt), tail}));

    AppRoute direct = browser;
    direct.mode = AppMode::direct;  // keeps its proxy, which is then not marked
    const RouteState hint{Tone::direct, "Regular", std::nullopt, "Relaunch it"};
    EXPECT_EQ(menu(direct, hint, PillActions{{}, [] { return std::optional<std::string>("2.4.0"); }, {}}),
              join({{{localized("Through proxy: %@", {"Berlin"}), false},
                     {localized("Through proxy: %@", {"Tokyo"}), false},
                     sep},
                    modes(AppMode::direct),
                    {sep, {localized("Relaunch through Vorlane"), false}},
                    tail,
                    {sep, {localized("Install version %@", {"2.4.0"}), false}}}));

    RoutingProfile noProxies = model->profile();
    noProxies.proxies.clear();
    model->profile.set(noProxies);
    EXPECT_EQ(menu(mail, {Tone::direct, "Regular", std::nullopt, std::nullopt}),
              join({{sep}, modes(AppMode::direct), {{localized("Quit %@", {"Mail"}), false}},
                    {tail.begin() + 1, tail.end()}}));
}

TEST_F(PillMenu, ItemsActOnTheRuleTheyWereBuiltFor) {
    bool shown = false, reset = false;
    pill.onResetPosition = [&] { reset = true; };
    const auto items = PillView::menuItems(*model, mail.id, mail, {Tone::direct, "Regular", std::nullopt, std::nullopt},
                                           pill, PillActions{[&] { shown = true; }, {}, {}});
    auto run = [&](const std::string& title) {
        for (const auto& item : items) {
            if (item.title == title && item.action) item.action();
        }
    };
    run(localized("Through proxy: %@", {"Tokyo"}));
    settle();
    EXPECT_EQ(model->list().route(mail.id)->mode, AppMode::proxy);
    EXPECT_EQ(model->list().route(mail.id)->proxyID, tokyo.id);
    run(ModeLabels::summary(AppMode::blocked));
    settle();
    EXPECT_EQ(model->list().route(mail.id)->mode, AppMode::blocked);
    run(localized("Open Vorlane"));
    run(localized("Put the pill back on top"));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(reset);
}

// The pill of an app whose proxy is down, or that is paused, collapses to the one "!" (its
// capsule as wide as that mark), and shows the app's name and its state's title expanded.
TEST_F(PillMenu, AnAlertCollapsesToTheMarkAlone) {
    model->availability.set(EngineAvailability::Kind::running);
    EngineStatus status;
    status.proxies = {ProxyHealth(berlin.id, ProxyCheck::failed)};
    model->status.set(status);
    PillView view(*model, pill);
    view.resize(640, 30);
    pill.setRoute(browser.id);
    for (const auto kind : {EngineAvailability::Kind::running, EngineAvailability::Kind::paused}) {
        SCOPED_TRACE(kind == EngineAvailability::Kind::running ? "proxy down" : "paused");
        model->availability.set(kind);
        const RouteState state = model->protection().routeState(browser);
        ASSERT_TRUE(isAlert(state.tone));
        pill.setExpanded(false);
        EXPECT_EQ(view.capsuleRect().width(),
                  pillCapsuleWidth({{"!", Fonts::text(10, QFont::Medium)}}, PillStyle::outline, false));
        pill.setExpanded(true);
        EXPECT_EQ(view.capsuleRect().width(),
                  pillCapsuleWidth({{"Browser", Fonts::text(11, QFont::DemiBold)}, {state.title, Fonts::text(11)}},
                                   PillStyle::outline, true));
    }
}

// --- the controller ----------------------------------------------------------------------------

class PillControllerTest : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        harness.settings.remove("pillOrigin");
    }
    std::unique_ptr<PillController> make() {
        auto recording = std::make_unique<RecordingFloatingWindows>();
        windows = recording.get();
        auto controller = std::make_unique<PillController>(*model, std::move(recording), PillActions{});
        controller->setScreens([] { return PillScreens{{QRect(0, 24, 1440, 876)}, 0}; });
        controller->setPointer([this] { return pointer; });
        return controller;
    }
    // Runs what was posted to a later turn, without letting time pass.
    void turn() {
        harness.scheduler.runPending();
        QApplication::processEvents();
    }
    RecordingFloatingWindows* windows = nullptr;
    QPoint pointer;
};

TEST_F(PillControllerTest, ShowsTheAppInFrontExpandedAndCollapsesFourSecondsAfterTheLastSwitch) {
    auto pill = make();
    EXPECT_FALSE(pill->panel()->isVisible()) << "nothing pinned in front";
    model->frontmost.set(browser.id);
    EXPECT_TRUE(pill->panel()->isVisible());
    EXPECT_EQ(pill->state().route(), browser.id);
    EXPECT_TRUE(pill->state().expanded());
    EXPECT_EQ(pill->panel()->geometry(), QRect(400, 28, 640, 30));
    EXPECT_FALSE(windows->pinned.empty()) << "sticky and above";
    ASSERT_FALSE(windows->regions.empty()) << "the input region covers the capsule";
    EXPECT_FALSE(windows->regions.back().second.empty());

    harness.scheduler.advance(3.0);
    model->frontmost.set(mail.id);
    harness.scheduler.advance(3.0);
    EXPECT_EQ(pill->state().route(), mail.id);
    EXPECT_TRUE(pill->state().expanded()) << "4 s count from the second switch";
    harness.scheduler.advance(1.1);
    EXPECT_FALSE(pill->state().expanded());

    // An edit of the shown rule changes the content without expanding it.
    model->edits().setMode(AppMode::blocked, mail.id);
    turn();
    EXPECT_FALSE(pill->state().expanded());
    EXPECT_EQ(pill->state().route(), mail.id);
}

TEST_F(PillControllerTest, HidesForAnAppWithoutRuleARemovedRuleOrThePillSwitchedOff) {
    auto pill = make();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    for (const Case& c : {Case{"notPinned", [&] { model->frontmost.set(std::nullopt); }},
                          Case{"switchedOff", [&] { model->showPill.set(false); }},
                          Case{"ruleRemoved", [&] {
                                   RoutingProfile p = model->profile();
                                   p.routes = {mail};
                                   model->profile.set(p);
                               }}}) {
        model->showPill.set(true);
        RoutingProfile p = model->profile();
        p.routes = {browser, mail};
        model->profile.set(p);
        model->frontmost.set(browser.id);
        turn();
        ASSERT_TRUE(pill->panel()->isVisible()) << c.name;
        c.change();
        turn();
        EXPECT_FALSE(pill->panel()->isVisible()) << c.name;
        EXPECT_EQ(pill->state().route(), std::nullopt) << c.name;
        model->frontmost.set(std::nullopt);
    }
    // Coming back, it expands again.
    model->showPill.set(true);
    RoutingProfile p = model->profile();
    p.routes = {browser, mail};
    model->profile.set(p);
    harness.scheduler.advance(5);
    model->frontmost.set(browser.id);
    EXPECT_TRUE(pill->panel()->isVisible());
    EXPECT_TRUE(pill->state().expanded());
}

TEST_F(PillControllerTest, ADragMovesTheStripAndItsEndKeepsThePlaceUntilPutBackOnTop) {
    auto pill = make();
    model->frontmost.set(browser.id);
    pointer = QPoint(700, 40);
    pill->state().onDrag(false);
    pointer = QPoint(650, 340);
    pill->state().onDrag(false);
    EXPECT_EQ(pill->panel()->pos(), QPoint(350, 328));
    // While the drag goes on nothing else moves it.
    pill->place();
    EXPECT_EQ(pill->panel()->pos(), QPoint(350, 328));
    pointer = QPoint(660, 350);
    pill->state().onDrag(true);
    EXPECT_FALSE(pill->dragging());
    EXPECT_EQ(harness.settings.value("pillOrigin"), Json::array({360, 338}));
    pill->place();
    EXPECT_EQ(pill->panel()->pos(), QPoint(360, 338));

    pill->state().onResetPosition();
    EXPECT_FALSE(harness.settings.contains("pillOrigin"));
    EXPECT_EQ(pill->panel()->geometry(), QRect(400, 28, 640, 30));
}

// A drag whose end never comes must not leave the pill unable to place itself.
TEST_F(PillControllerTest, ADragWithoutItsEndIsClearedOnALostGrabAndOnHide) {
    struct Case {
        const char* name;
        std::function<void(PillController&)> interrupt;
        bool keepsPlace;
    };
    for (const Case& c : {Case{"pillHidden", [&](PillController&) { model->frontmost.set(std::nullopt); }, false},
                          Case{"grabLost", [](PillController& p) {
                                   QEvent ungrab(QEvent::UngrabMouse);
                                   QApplication::sendEvent(p.view(), &ungrab);
                               }, true},
                          Case{"viewHidden", [](PillController& p) { p.panel()->hide(); }, true}}) {
        harness.settings.remove("pillOrigin");
        auto pill = make();
        model->frontmost.set(browser.id);
        ASSERT_TRUE(pill->panel()->isVisible());
        // A real drag on the capsule: press, then moves past the drag distance.
        auto* view = pill->view();
        const QPoint start = view->capsuleRect().center();
        pointer = view->mapToGlobal(start);
        QMouseEvent press(QEvent::MouseButtonPress, start, view->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        pointer += QPoint(0, 200);
        QMouseEvent move(QEvent::MouseMove, start + QPoint(0, 200), pointer, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        ASSERT_TRUE(pill->dragging()) << c.name;
        ASSERT_TRUE(pill->state().dragged) << c.name;

        c.interrupt(*pill);
        EXPECT_FALSE(pill->dragging()) << c.name;
        EXPECT_FALSE(pill->state().dragged) << c.name << ": the next click opens the menu";
        EXPECT_EQ(harness.settings.contains("pillOrigin"), c.keepsPlace) << c.name;

        // It places itself again: back on top after "Put the pill back on top".
        model->frontmost.set(browser.id);
        pill->state().onResetPosition();
        EXPECT_EQ(pill->panel()->geometry(), QRect(400, 28, 640, 30)) << c.name;
        model->frontmost.set(std::nullopt);
    }
}

TEST_F(PillControllerTest, AClickOpensTheMenuButTheReleaseOfADragDoesNot) {
    auto pill = make();
    model->frontmost.set(browser.id);
    auto* view = pill->view();
    int menus = 0;
    PopupMenu::setPresenter([&](QMenu&) { ++menus; });
    const QPoint at = view->capsuleRect().center();
    QTest::mouseClick(view, Qt::LeftButton, {}, at);
    EXPECT_EQ(menus, 1);
    QTest::mouseClick(view, Qt::RightButton, {}, at);
    EXPECT_EQ(menus, 2) << "a right press opens it too";
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(menus, 2) << "beside the capsule nothing opens";

    QTest::mousePress(view, Qt::LeftButton, {}, at);
    QMouseEvent move(QEvent::MouseMove, at + QPoint(30, 0), view->mapToGlobal(at + QPoint(30, 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->capsuleRect().center());
    EXPECT_EQ(menus, 2) << "the end of a drag";
    EXPECT_TRUE(harness.settings.contains("pillOrigin"));
}

TEST(PillOff, WithoutAFloatingWindowSystemThereIsNoPanel) {
    ModelHarness harness;
    auto model = harness.make();
    PillController pill(*model, nullptr);
    EXPECT_FALSE(pill.isOn());
    EXPECT_EQ(pill.panel(), nullptr);
    model->frontmost.set(Uuid::random());
}

}  // namespace
}  // namespace vorlane::testing
