// The site sheet over a real model: its three states, the preview and route menu, which keys
// save, and what reaches the model.
#include <QSignalSpy>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/SiteSheet.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/SquareMenu.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

using Sheet = PaneFixture;

std::vector<std::string> domains(const AppModel& model) {
    std::vector<std::string> out;
    for (const auto& site : model.profile().sites) out.push_back(site.domain);
    return out;
}

TEST_F(Sheet, ThreeStatesFixedWhenMade) {
    struct Row {
        const char* name;
        std::optional<SiteGroup> group;
        std::string title;
        bool kindPicker;
        bool routeRow;
        std::string button;
        SiteDraft::Kind kind;
    };
    const Row rows[] = {
        {"adding", std::nullopt, "Add sites", true, true, "Add", SiteDraft::Kind::one},
        {"editing sites", banks, "Edit group", false, false, "Save", SiteDraft::Kind::several},
        {"editing zones", europe, "Edit zones", false, false, "Save", SiteDraft::Kind::zones},
    };
    for (const auto& r : rows) {
        SiteSheet sheet(*model, r.group);
        EXPECT_EQ(sheet.windowTitle().toStdString(), r.title) << r.name;
        EXPECT_EQ(child(&sheet, "kinds") != nullptr, r.kindPicker) << r.name;
        EXPECT_EQ(sheet.routeMenu() != nullptr, r.routeRow) << r.name;
        EXPECT_EQ(sheet.saveButton()->text().toStdString(), r.button) << r.name;
        EXPECT_EQ(sheet.draft().kind, r.kind) << r.name;
    }
    SiteSheet zones(*model, europe);
    EXPECT_EQ(zones.editor()->value(), ".fr\n.es\n.it");
    EXPECT_EQ(zones.nameField()->value(), "Europe");
}

TEST_F(Sheet, AddingStartsOnTheFirstProxyOrDirectWithoutProxies) {
    SiteSheet withProxies(*model);
    EXPECT_EQ(withProxies.draft().mode, AppMode::proxy);
    EXPECT_EQ(withProxies.draft().proxyID, berlin.id);
    EXPECT_EQ(withProxies.routeMenu()->text(), "Through Berlin");
    const auto items = withProxies.routeMenu()->items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].checked);
    EXPECT_EQ(items[1].title, "Through Tokyo");

    model->profile.mutate([](RoutingProfile& p) { p.proxies.clear(); });
    SiteSheet without(*model);
    EXPECT_EQ(without.draft().mode, AppMode::direct);
    EXPECT_EQ(without.routeMenu()->text(), "Regular network");
    std::vector<std::string> titles;
    for (const auto& item : without.routeMenu()->items()) titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Regular network", "Around VPN", "No network"}));
}

TEST_F(Sheet, AModeItemKeepsTheProxyAndTheProxyItemRestoresProxyMode) {
    SiteSheet sheet(*model);
    auto items = sheet.routeMenu()->items();
    items[3].action();  // "Around VPN"
    EXPECT_EQ(sheet.draft().mode, AppMode::bypass);
    EXPECT_EQ(sheet.draft().proxyID, berlin.id);
    EXPECT_EQ(sheet.routeMenu()->text(), "Around VPN");
    sheet.routeMenu()->items()[1].action();  // "Through Tokyo"
    EXPECT_EQ(sheet.draft().mode, AppMode::proxy);
    EXPECT_EQ(sheet.draft().proxyID, tokyo.id);
}

TEST_F(Sheet, PreviewCountsRecognisedSitesAndNamesTheFirstThreeOthers) {
    struct Row {
        const char* name;
        std::string text;
        SiteDraft::Kind kind;
        SitePreview preview;
    };
    const Row rows[] = {
        {"empty", "", SiteDraft::Kind::several, {"", ""}},
        {"a domain twice counts once", "a.com\nA.com, a.com", SiteDraft::Kind::several, {"Recognized: 1", ""}},
        {"five non-domains list three", "x\ny\nz\nv\nw", SiteDraft::Kind::several, {"", "Not recognized: " + localizedList({"x", "y", "z"})}},
        {"a line of words is one entry", "not a domain", SiteDraft::Kind::several, {"", "Not recognized: " + localizedList({"not a domain"})}},
        {"words around a domain", "bad one a.com, two; three", SiteDraft::Kind::several,
         {"Recognized: 1", "Not recognized: " + localizedList({"bad one", "two", "three"})}},
        {"zones", ".de\n.fr\nnot a zone!", SiteDraft::Kind::zones, {"Recognized: 4", "Not recognized: " + localizedList({"zone!"})}},
    };
    for (const auto& r : rows) {
        const auto preview = siteSheetPreview(r.text, r.kind);
        EXPECT_EQ(preview.recognized, r.preview.recognized) << r.name;
        EXPECT_EQ(preview.rejected, r.preview.rejected) << r.name;
    }
}

TEST_F(Sheet, ReturnInTheSingleFieldSavesOnce) {
    SiteSheet sheet(*model);
    QSignalSpy accepted(&sheet, &QDialog::accepted);
    sheet.show();
    QTest::keyClicks(sheet.siteField(), "news.example.net");
    QTest::keyClick(sheet.siteField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(accepted.count(), 1);
    const auto saved = domains(*model);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), "news.example.net"), 1);
    EXPECT_EQ(model->profile().sites.back().proxyID, berlin.id);
}

TEST_F(Sheet, InTheEditorReturnTypesALineBreakAndCtrlReturnSaves) {
    SiteSheet sheet(*model);
    QSignalSpy accepted(&sheet, &QDialog::accepted);
    sheet.show();
    sheet.setKind(SiteDraft::Kind::several);
    sheet.editor()->setFocus();
    QTest::keyClicks(sheet.editor(), "one.example");
    QTest::keyClick(sheet.editor(), Qt::Key_Return);
    QTest::keyClicks(sheet.editor(), "two.example");
    EXPECT_EQ(sheet.draft().text, "one.example\ntwo.example");
    EXPECT_EQ(accepted.count(), 0);
    QTest::keyClick(sheet.editor(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(accepted.count(), 1);
    const auto saved = domains(*model);
    EXPECT_NE(std::find(saved.begin(), saved.end(), "two.example"), saved.end());
}

TEST_F(Sheet, EscapeCancelsAndSavesNothing) {
    const auto before = model->profile();
    SiteSheet sheet(*model);
    QSignalSpy rejected(&sheet, &QDialog::rejected);
    sheet.show();
    QTest::keyClicks(sheet.siteField(), "never.example");
    QTest::keyClick(sheet.siteField(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(model->profile(), before);
}

TEST_F(Sheet, AnErrorKeepsTheSheetOpenUntilTheNextAttemptOrKindChange) {
    SiteSheet sheet(*model);
    QSignalSpy accepted(&sheet, &QDialog::accepted);
    sheet.show();
    sheet.setKind(SiteDraft::Kind::several);
    sheet.editor()->setValue("fresh.example\nnot-a-site!");
    sheet.saveButton()->click();
    settle();
    ASSERT_TRUE(sheet.error());
    EXPECT_TRUE(child(&sheet, "errorRow")->isVisibleTo(&sheet));
    EXPECT_EQ(child<QLabel>(&sheet, "error")->text().toStdString(), *sheet.error());
    EXPECT_EQ(accepted.count(), 0);
    sheet.setKind(SiteDraft::Kind::one);  // keeps the text, clears the error
    EXPECT_FALSE(sheet.error());
    EXPECT_FALSE(child(&sheet, "errorRow")->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.siteField()->value(), sheet.draft().text);

    // The bad line mended (here: taken out), the error of the old text goes at once.
    sheet.setKind(SiteDraft::Kind::several);
    sheet.saveButton()->click();
    settle();
    ASSERT_TRUE(sheet.error());
    sheet.editor()->setValue("fresh.example");
    EXPECT_FALSE(sheet.error());
    EXPECT_FALSE(child(&sheet, "errorRow")->isVisibleTo(&sheet));
}

TEST_F(Sheet, TheAddButtonWaitsForText) {
    SiteSheet sheet(*model);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClicks(sheet.siteField(), "  ");
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClicks(sheet.siteField(), "a.example");
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
}

TEST_F(Sheet, AProxyDeletedWhileOpenIsNotHandedToTheModel) {
    SiteSheet sheet(*model);
    sheet.routeMenu()->items()[1].action();  // Tokyo
    model->profile.mutate([&](RoutingProfile& p) {
        std::erase_if(p.proxies, [&](const ProxyProfile& proxy) { return proxy.id == tokyo.id; });
    });
    EXPECT_EQ(siteSheetRouteTitle(sheet.draft(), model->profile()), "Through ");
    QTest::keyClicks(sheet.siteField(), "late.example");
    sheet.save();
    settle();
    const auto& added = model->profile().sites.back();
    EXPECT_EQ(added.domain, "late.example");
    ASSERT_TRUE(added.proxyID);
    EXPECT_TRUE(model->profile().proxy(added.proxyID));
}

TEST_F(Sheet, EditingAGroupReplacesItsMembers) {
    SiteSheet sheet(*model, europe);
    sheet.editor()->setValue(".fr\n.nl");
    QTest::keyClick(sheet.editor(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    std::vector<std::string> members;
    for (const auto& site : model->profile().sitesOfGroup(europe.id)) members.push_back(site.domain);
    EXPECT_EQ(members, (std::vector<std::string>{"fr", "nl"}));
}

}  // namespace
}  // namespace vorlane::testing
