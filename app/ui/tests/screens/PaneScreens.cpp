// Pictures of the detail panes and the site sheet on the test profile.
#include <QApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QLocale>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/model/SetupSuggestions.h"
#include "app/ui/detail/AppDetail.h"
#include "app/ui/detail/BulkDetail.h"
#include "app/ui/detail/ExpandCard.h"
#include "app/ui/detail/LanguageCard.h"
#include "app/ui/detail/SiteDetail.h"
#include "app/ui/detail/SiteLogos.h"
#include "app/ui/detail/SiteSheet.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/RouteLabel.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/tests/screens/Gallery.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

class PaneScreens : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        // A working engine with a checked proxy, so that state lines and health show.
        EngineStatus status;
        status.proxies = {ProxyHealth(berlin.id, ProxyCheck::ok, "203.0.113.7", 84),
                          ProxyHealth(tokyo.id, ProxyCheck::ok, "198.51.100.20", 1460)};
        model->status.set(status);
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        model->list().setNote("Work account, the second one", chat.id);
    }
    // A pane as tall as its content.
    template <class Pane>
    static QWidget* tall(Pane* pane, int extra = 0) {
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pane->setFixedHeight(pane->widget()->minimumHeight() + extra);
        return pane;
    }
};

TEST_F(PaneScreens, RouteLabelsAndHealth) {
    EXPECT_TRUE(gallery::shoot("kit-route-labels", [this] {
        const Uuid gone = Uuid::random();
        const auto label = [this](AppMode mode, const std::optional<Uuid>& proxyID) {
            const auto health = mode == AppMode::proxy ? model->proxies().health(proxyID) : std::nullopt;
            return new RouteLabel(routeLabelContent(model->profile(), mode, proxyID, health));
        };
        return gallery::column({
            {"ROUTE LABELS", gallery::column({{"", label(AppMode::proxy, berlin.id)},
                                              {"", label(AppMode::proxy, tokyo.id)},
                                              {"", label(AppMode::proxy, gone)},
                                              {"", label(AppMode::direct, std::nullopt)},
                                              {"", label(AppMode::bypass, std::nullopt)},
                                              {"", label(AppMode::blocked, std::nullopt)}})},
            {"PROXY HEALTH", gallery::column({{"", new ProxyHealthText(std::nullopt)},
                                              {"", new ProxyHealthText(ProxyHealth(berlin.id, ProxyCheck::checking))},
                                              {"", new ProxyHealthText(model->proxies().health(berlin.id))},
                                              {"", new ProxyHealthText(model->proxies().health(tokyo.id))},
                                              {"", new ProxyHealthText(ProxyHealth(berlin.id, ProxyCheck::failed))}})},
        });
    }));
}

TEST_F(PaneScreens, AppPane) {
    EXPECT_TRUE(gallery::shoot("pane-app", [this] { return tall(new AppDetail(*model, browser.id)); }));
    EXPECT_TRUE(gallery::shoot("pane-app-zone-open", [this] {
        auto* pane = new AppDetail(*model, mail.id);
        pane->setZoneOpen(true);
        return tall(pane, 300);  // the open card's list
    }));
    EXPECT_TRUE(gallery::shootWhole(
        "pane-app-language-open",
        [this] {
            // Opened as a user opens it, on screen, so the card's inner layouts settle.
            auto* pane = new AppDetail(*model, mail.id);
            pane->setAttribute(Qt::WA_DontShowOnScreen);
            pane->resize(372, 900);
            pane->show();
            QTest::mouseClick(pane->languageCard()->card()->findChild<QAbstractButton*>("header"), Qt::LeftButton);
            QApplication::processEvents();
            return pane;
        },
        QSize(372, 900)));
}

TEST_F(PaneScreens, SitePanes) {
    EXPECT_TRUE(gallery::shoot("pane-site-proxy", [this] { return tall(new SiteDetail(*model, chat.id)); }));
    EXPECT_TRUE(gallery::shoot("pane-site-direct", [this] { return tall(new SiteDetail(*model, shop.id)); }));
    EXPECT_TRUE(gallery::shoot("pane-group-zones", [this] { return tall(new GroupDetail(*model, europe.id)); }));
}

TEST_F(PaneScreens, SitePanesInGerman) {
    gallery::useLanguage("de", QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(gallery::shoot("pane-site-proxy-de", [this] { return tall(new SiteDetail(*model, chat.id)); }));
    EXPECT_TRUE(gallery::shoot("pane-app-de", [this] { return tall(new AppDetail(*model, browser.id)); }));
    gallery::useEnglish();
}

// The logos of the sites setup suggests, at the list's and the pane's sizes.
TEST_F(PaneScreens, SiteLogos) {
    EXPECT_TRUE(gallery::shoot("site-logos", [] {
        std::vector<std::pair<std::string, QWidget*>> rows;
        for (const int size : {24, 44}) {
            auto* row = new QWidget;
            auto* icons = new QHBoxLayout(row);
            icons->setContentsMargins(0, 0, 0, 0);
            icons->setSpacing(8);
            for (const auto& domain : RecommendedSites::all()) icons->addWidget(new SiteIcon(size, domain));
            icons->addWidget(new SiteIcon(size, std::string("unknown.example")));
            icons->addStretch(1);
            rows.emplace_back(std::to_string(size) + " px, in setup's order, then a site without a logo", row);
        }
        return gallery::column(rows);
    }));
}

TEST_F(PaneScreens, MultiSelection) {
    model->selection.set({mail.id, shop.id, chat.id});
    EXPECT_TRUE(gallery::shoot("pane-three-selected", [this] { return tall(new BulkDetail(*model)); }));
}

TEST_F(PaneScreens, SiteSheet) {
    EXPECT_TRUE(gallery::shoot("sheet-add-one", [this] {
        auto* sheet = new SiteSheet(*model);
        sheet->setWindowFlags(Qt::Widget);
        return sheet;
    }));
    EXPECT_TRUE(gallery::shoot("sheet-add-several-error", [this] {
        auto* sheet = new SiteSheet(*model);
        sheet->setWindowFlags(Qt::Widget);
        sheet->setKind(SiteDraft::Kind::several);
        sheet->editor()->setValue("new.example\nbank.example\nnot-a-site!\nhttps://");
        sheet->save();
        return sheet;
    }));
    EXPECT_TRUE(gallery::shoot("sheet-edit-zones", [this] {
        auto* sheet = new SiteSheet(*model, europe);
        sheet->setWindowFlags(Qt::Widget);
        return sheet;
    }));
}

}  // namespace
}  // namespace vorlane::testing
