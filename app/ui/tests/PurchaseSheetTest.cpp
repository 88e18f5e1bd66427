// The purchase sheet on a stand-in page: the rules of the seller's page as tables (when it is
// secure, what a navigation does, what "Open in browser" opens, the host shown), the guide's
// steps and chips, the toolbar following the page, the clipboard watch and its offer, and the
// main window opening the sheet from the model's purchase and clearing it.
#include <QKeyEvent>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "app/ui/HubWindow.h"
#include "app/ui/buying/AddressPage.h"
#include "app/ui/buying/PurchaseGuide.h"
#include "app/ui/buying/PurchaseSheet.h"
#include "app/ui/buying/WebRules.h"
#include "app/ui/hub/HubPages.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/setup/ClipboardBanner.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

TEST(WebRules, SecureRule) {
    struct Case {
        const char* url;
        PageSecurity seen;
        bool secure;
    };
    const Case cases[] = {
        {"", {}, true},  // nothing loaded yet
        {"", {.certificateError = true}, false},
        {"https://seller.example/", {}, true},
        {"https://seller.example/", {.plainSubresource = true}, false},
        {"https://seller.example/", {.certificateError = true}, false},
        {"http://seller.example/", {}, false},  // plain HTTP however clean its content
        {"HTTP://seller.example/", {}, false},
        {"about:blank", {}, true},
        {"about:blank", {.plainSubresource = true}, false},
        {"data:text/html,hi", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(pageSecure(QUrl(c.url), c.seen), c.secure);
    }
    EXPECT_TRUE(plainTransport(QUrl("http://cdn.example/a.png")));
    EXPECT_TRUE(plainTransport(QUrl("ws://live.example/")));
    EXPECT_FALSE(plainTransport(QUrl("https://cdn.example/a.png")));
    EXPECT_FALSE(plainTransport(QUrl("data:image/png;base64,AA")));
}

TEST(WebRules, NavigationPolicy) {
    using A = NavigationAnswer;
    struct Case {
        const char* url;
        bool click;
        A answer;
    };
    const Case cases[] = {
        {"", false, A::allow},
        {"no-scheme/path", false, A::allow},
        {"https://seller.example/buy", false, A::allow},
        {"HTTPS://seller.example/buy", false, A::allow},
        {"http://seller.example/", false, A::allow},
        {"about:blank", false, A::allow},
        {"blob:https://seller.example/1", false, A::allow},
        {"Data:text/html,hi", false, A::allow},
        {"mailto:sales@seller.example", true, A::handOver},
        {"mailto:sales@seller.example", false, A::refuse},  // a script or a redirect
        {"tg://resolve?domain=seller", true, A::handOver},
        {"tg://resolve?domain=seller", false, A::refuse},
        {"file:///etc/passwd", true, A::refuse},
        {"FILE:///home", true, A::refuse},
        {"javascript:alert(1)", true, A::refuse},
        {"view-source:https://seller.example/", true, A::refuse},
        {"chrome://settings", true, A::refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.click ? " clicked" : ""));
        EXPECT_EQ(navigationAnswer(QUrl(c.url), c.click), c.answer);
    }
}

TEST(WebRules, BrowserAddressAndShownHost) {
    const QUrl partner("https://seller.example/ref?id=7");
    struct Case {
        const char* page;
        const char* partner;
        std::optional<const char*> opened;
        const char* host;
    };
    const Case cases[] = {
        {"", "https://seller.example/ref?id=7", "https://seller.example/ref?id=7", "seller.example"},
        {"https://dash.seller.example/proxies", "https://seller.example/ref?id=7", "https://dash.seller.example/proxies",
         "dash.seller.example"},
        {"http://seller.example/", "https://seller.example/ref?id=7", "http://seller.example/", "seller.example"},
        {"data:text/html,<b>hi</b>", "https://seller.example/ref?id=7", "https://seller.example/ref?id=7",
         "seller.example"},
        {"about:blank", "https://seller.example/ref?id=7", "https://seller.example/ref?id=7", "seller.example"},
        {"blob:https://seller.example/1", "https://seller.example/ref?id=7", "https://seller.example/ref?id=7",
         "seller.example"},
        {"about:blank", "javascript:alert(1)", std::nullopt, ""},
        {"", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " / " + c.partner);
        const auto opened = browserAddress(QUrl(c.page), QUrl(c.partner));
        ASSERT_EQ(opened.has_value(), c.opened.has_value());
        if (opened) {
            EXPECT_EQ(opened->toString().toStdString(), *c.opened);
        }
        EXPECT_EQ(shownHost(QUrl(c.page), QUrl(c.partner)).toStdString(), c.host);
    }
    (void)partner;
}

// A page that does what the test says and records what the sheet asks of it.
class ScriptedPage final : public WebPageView {
public:
    using WebPageView::WebPageView;
    void load(const QUrl& url) override { loads.push_back(url); }
    QUrl url() const override { return current; }
    QString title() const override { return {}; }
    bool loading() const override { return busy; }
    bool secure() const override { return safe; }
    bool canGoBack() const override { return backward; }
    bool canGoForward() const override { return forwardable; }
    void back() override { ++backs; }
    void forward() override { ++forwards; }
    void reload() override { ++reloads; }

    void set(QUrl url, bool isLoading, bool isSecure, bool canBack, bool canForward) {
        current = std::move(url);
        busy = isLoading;
        safe = isSecure;
        backward = canBack;
        forwardable = canForward;
        emit stateChanged();
    }

    std::vector<QUrl> loads;
    QUrl current;
    bool busy = false, safe = true, backward = false, forwardable = false;
    int backs = 0, forwards = 0, reloads = 0;
};

class PurchaseSheetTest : public PaneFixture {
public:
    void TearDown() override {
        sheet.reset();
        PaneFixture::TearDown();
    }
    PurchaseSheet* open(const std::vector<std::string>& countries = {}) {
        model->setup().setPurchaseCountries(countries);
        WebPageFactory pages = [this](UrlOpener&, QWidget* parent) {
            page = new ScriptedPage(parent);
            return page;
        };
        sheet = std::make_unique<PurchaseSheet>(*model, partnerUrl, pages);
        sheet->show();
        settle();
        return sheet.get();
    }

    const QUrl partnerUrl{"https://seller.example/ref?id=7"};
    std::unique_ptr<PurchaseSheet> sheet;
    ScriptedPage* page = nullptr;
};

TEST_F(PurchaseSheetTest, TheToolbarFollowsThePage) {
    open();
    // Before the page reports anything: the closed lock, the partner's host, no history.
    EXPECT_EQ(page->loads, std::vector<QUrl>{partnerUrl});
    EXPECT_STREQ(sheet->address()->lockSymbol(), "lock.fill");
    EXPECT_EQ(sheet->address()->host(), "seller.example");
    EXPECT_EQ(sheet->address()->toolTip(), "");
    EXPECT_FALSE(sheet->backButton()->isEnabled());
    EXPECT_FALSE(sheet->forwardButton()->isEnabled());
    EXPECT_STREQ(sheet->reloadSymbol(), "arrow.clockwise");
    EXPECT_GE(sheet->width(), PurchaseSheet::kMinimumWidth);
    EXPECT_GE(sheet->height(), PurchaseSheet::kMinimumHeight);

    page->set(QUrl("http://shop.seller.example/plans"), true, false, true, false);
    EXPECT_STREQ(sheet->address()->lockSymbol(), "lock.open");
    EXPECT_EQ(sheet->address()->host(), "shop.seller.example");
    EXPECT_EQ(sheet->address()->toolTip(), "http://shop.seller.example/plans");
    EXPECT_TRUE(sheet->backButton()->isEnabled());
    EXPECT_FALSE(sheet->forwardButton()->isEnabled());
    // While loading the button shows the cross, and still reloads.
    EXPECT_STREQ(sheet->reloadSymbol(), "xmark");
    sheet->reloadButton()->click();
    EXPECT_EQ(page->reloads, 1);
    sheet->backButton()->click();
    EXPECT_EQ(page->backs, 1);

    page->set(QUrl("https://seller.example/"), false, true, false, true);
    EXPECT_STREQ(sheet->address()->lockSymbol(), "lock.fill");
    EXPECT_STREQ(sheet->reloadSymbol(), "arrow.clockwise");
    sheet->forwardButton()->click();
    EXPECT_EQ(page->forwards, 1);

    // Showing the sheet again leaves the page where the user took it.
    sheet->hide();
    sheet->show();
    settle();
    EXPECT_EQ(page->loads.size(), 1u);
}

TEST_F(PurchaseSheetTest, OpenInBrowserHandsOnlyWebAddresses) {
    open();
    sheet->openButton()->click();  // before the first load: the partner's address
    page->set(QUrl("https://dash.seller.example/proxies"), false, true, false, false);
    sheet->openButton()->click();
    page->set(QUrl("data:text/html,<script>1</script>"), false, true, false, false);
    sheet->openButton()->click();
    EXPECT_EQ(harness.urls.opened, (std::vector<std::string>{"https://seller.example/ref?id=7",
                                                             "https://dash.seller.example/proxies",
                                                             "https://seller.example/ref?id=7"}));
    EXPECT_TRUE(sheet->isVisible());  // the sheet stays open
}

// The ask button is always in the toolbar; outside a Russian interface it opens the feedback
// form over the sheet. The settings and About pages open the form and the release notes the
// same way when asked.
TEST_F(PurchaseSheetTest, TheAskButtonAndThePagesOpenTheirSheets) {
    const auto shownSheet = [](const char* className) -> QWidget* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits(className)) return widget;
        }
        return nullptr;
    };
    open();
    auto* ask = sheet->findChild<QAbstractButton*>("ask");
    ASSERT_TRUE(ask);
    ask->click();
    settle();
    QWidget* form = shownSheet("vorlane::FeedbackSheet");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->parentWidget(), sheet.get());
    form->close();
    settle();

    const HubPages pages = HubPages::standard();
    for (const HubSection section : {HubSection::settings, HubSection::about}) {
        SCOPED_TRACE(section == HubSection::settings ? "settings" : "about");
        std::unique_ptr<QWidget> hubPage(pages.make(section, *model, nullptr));
        hubPage->show();
        for (const auto& [request, sheetClass] : {std::pair{"feedbackRequested", "vorlane::FeedbackSheet"},
                                                  std::pair{"whatsNewRequested", "vorlane::WhatsNewSheet"}}) {
            ASSERT_TRUE(QMetaObject::invokeMethod(hubPage.get(), request));
            settle();
            QWidget* shown = shownSheet(sheetClass);
            ASSERT_TRUE(shown) << request;
            shown->close();
            settle();
        }
    }
}

TEST_F(PurchaseSheetTest, DoneAndEscapeCloseTheSheet) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Done");
        open();
        bool finished = false;
        QObject::connect(sheet.get(), &QDialog::finished, [&finished] { finished = true; });
        if (escape) {
            QTest::keyClick(sheet.get(), Qt::Key_Escape);
        } else {
            sheet->doneButton()->click();
        }
        EXPECT_TRUE(finished);
        EXPECT_FALSE(sheet->isVisible());
    }
}

TEST_F(PurchaseSheetTest, ACopiedProxyLineIsOfferedAndOneAlreadyKnownIsNot) {
    open();
    EXPECT_EQ(sheet->banner(), nullptr);
    // A line of a proxy the profile holds already.
    harness.clipboard.setText("de.example.net:1080");
    sheet->watch();
    settle();
    EXPECT_EQ(sheet->banner(), nullptr);

    harness.clipboard.setText("203.0.113.7:8000:buyer:s3cret");
    sheet->watch();
    settle();
    auto* banner = qobject_cast<ClipboardBanner*>(sheet->banner());
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(hasLabel(banner, "203.0.113.7:8000 · buyer"));

    // Adopting it adds the proxy; the sheet stays open and the offer goes.
    const std::size_t before = model->profile().proxies.size();
    banner->adoptButton()->click();
    settle();
    EXPECT_EQ(model->profile().proxies.size(), before + 1);
    EXPECT_EQ(sheet->banner(), nullptr);
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(PurchaseSheetTest, WithoutAnEngineTheStandInOffersTheBrowser) {
    sheet = std::make_unique<PurchaseSheet>(*model, partnerUrl, WebPageFactory{});
    sheet->show();
    settle();
    auto* standIn = qobject_cast<AddressPage*>(sheet->page());
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(hasLabel(standIn, "https://seller.example/ref?id=7"));
    standIn->openButton()->click();
    EXPECT_EQ(harness.urls.opened, std::vector<std::string>{"https://seller.example/ref?id=7"});
}

TEST(PurchaseGuideSteps, CountryChips) {
    struct Case {
        std::vector<std::string> codes;
        std::vector<bool> flags;  // whether each chip shows a flag
        bool forEmptyList;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{"DE"}, {true}, false},
        {{"NL", "JP", "US"}, {true, true, true}, false},
        {{"X1"}, {false}, false},  // no flag for it, and the code stands for the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        PurchaseGuide guide(c.codes);
        const auto chips = guide.chips();
        ASSERT_EQ(chips.size(), c.codes.size());
        for (std::size_t i = 0; i < chips.size(); ++i) {
            EXPECT_EQ(chips[i]->code(), c.codes[i]);
            EXPECT_EQ(chips[i]->findChild<QLabel*>("flag") != nullptr, c.flags[i]);
            EXPECT_EQ(chips[i]->findChild<QLabel*>("name")->text().toStdString(), countryName(c.codes[i]));
        }
        const std::string sentence = c.forEmptyList
                                         ? localized("The country where your accounts passed verification. Protocol: "
                                                     "SOCKS5 or HTTP, both work, SOCKS5 is better.")
                                         : localized("Or the country where your accounts passed verification. "
                                                     "Protocol: SOCKS5 or HTTP, both work, SOCKS5 is better.");
        EXPECT_TRUE(PaneFixture::hasLabel(&guide, sentence));
    }
    EXPECT_EQ(countryName("X1"), "X1");
}

TEST(PurchaseGuideSteps, ANarrowGuideWrapsChipsAndTexts) {
    PurchaseGuide guide({"DE", "NL", "FR", "ES", "IT", "PL"});
    guide.resize(1000, guide.heightForWidth(1000) > 0 ? guide.heightForWidth(1000) : guide.sizeHint().height());
    guide.show();
    QApplication::processEvents();
    const int wide = guide.findChild<QWidget*>("chips")->height();
    guide.resize(700, guide.sizeHint().height());
    guide.adjustSize();
    guide.resize(700, guide.heightForWidth(700) > 0 ? guide.heightForWidth(700) : guide.minimumSizeHint().height());
    QApplication::processEvents();
    const auto chips = guide.chips();
    EXPECT_GT(chips.back()->y(), chips.front()->y());  // on a further line
    EXPECT_GT(guide.findChild<QWidget*>("chips")->height(), wide);
}

class PurchaseInTheWindowTest : public PaneFixture {
public:
    void SetUp() override {
        PaneFixture::SetUp();
        hub = std::make_unique<HubWindow>();
        hub->setModel(model.get());
    }
    void TearDown() override {
        hub.reset();
        PaneFixture::TearDown();
    }
    static Partner seller() {
        Partner partner;
        partner.id = "seller";
        partner.name = "Seller";
        partner.url = QUrl("https://seller.example/ref?id=7");
        return partner;
    }
    std::unique_ptr<HubWindow> hub;
};

TEST_F(PurchaseInTheWindowTest, ThePurchaseOpensTheSheetAndClosingItClearsThePurchase) {
    int made = 0;
    hub->setWebPages([&made](UrlOpener&, QWidget* parent) {
        ++made;
        return new ScriptedPage(parent);
    });
    hub->showHub();
    settle();
    model->purchase.set(seller());
    settle();
    auto* sheet = qobject_cast<PurchaseSheet*>(hub->view()->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(dynamic_cast<ScriptedPage*>(sheet->page()), nullptr);
    EXPECT_EQ(made, 1);
    sheet->doneButton()->click();
    settle();
    EXPECT_FALSE(model->purchase().has_value());
    EXPECT_EQ(hub->view()->sheet(), nullptr);

    // Something else ending the purchase closes the sheet.
    model->purchase.set(seller());
    settle();
    ASSERT_NE(qobject_cast<PurchaseSheet*>(hub->view()->sheet()), nullptr);
    EXPECT_EQ(made, 2);  // a new page for each purchase
    model->purchase.set(std::nullopt);
    settle();
    settle();
    EXPECT_EQ(hub->view()->sheet(), nullptr);
}

TEST_F(PurchaseInTheWindowTest, WithoutAnEngineTheSheetShowsTheStandIn) {
    hub->showHub();
    settle();
    model->purchase.set(seller());
    settle();
    auto* sheet = qobject_cast<PurchaseSheet*>(hub->view()->sheet());
    ASSERT_NE(sheet, nullptr);
    auto* standIn = qobject_cast<AddressPage*>(sheet->page());
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(hasLabel(standIn, "https://seller.example/ref?id=7"));
    EXPECT_EQ(sheet->address()->host(), "seller.example");
    sheet->reject();
    settle();
    EXPECT_FALSE(model->purchase().has_value());
}

}  // namespace
}  // namespace vorlane::testing
