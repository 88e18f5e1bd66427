// The ask button: the bot in Telegram for a Russian interface, the page's form for any other,
// the language read again at each click and each showing.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include "app/services/Texts.h"
#include "app/ui/kit/AskButton.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/tests/DesktopIntegrationTest.h"

namespace vorlane {
namespace {

// Catches what QDesktopServices is asked to open over https.
class HttpsOpened {
public:
    HttpsOpened() { QDesktopServices::setUrlHandler("https", &opened, "open"); }
    ~HttpsOpened() { QDesktopServices::unsetUrlHandler("https"); }
    OpenedUrls opened;
    const std::vector<QUrl>& urls = opened.urls;
};

class InterfaceLocale {
public:
    explicit InterfaceLocale(const QLocale& locale) { TextCatalog::install(nullptr, locale); }
    ~InterfaceLocale() { TextCatalog::install(nullptr, QLocale::c()); }
    void set(const QLocale& locale) { TextCatalog::install(nullptr, locale); }
};

TEST(SupportTest, RussianOnlyForTheLanguageCodeRu) {
    struct Row {
        QLocale locale;
        bool russian;
    };
    const Row rows[] = {
        {QLocale(QLocale::Russian, QLocale::Russia), true},
        {QLocale(QLocale::Russian, QLocale::Ukraine), true},
        {QLocale(QLocale::Ukrainian, QLocale::Ukraine), false},
        {QLocale(QLocale::English, QLocale::Russia), false},
        {QLocale(QLocale::Belarusian), false},
        {QLocale::c(), false},
        {QLocale(QLocale::AnyLanguage), false},
    };
    for (const auto& r : rows) EXPECT_EQ(Support::isRussian(r.locale), r.russian) << r.locale.name().toStdString();
    EXPECT_TRUE(Support::botURL().isValid());
    EXPECT_EQ(Support::botURL().scheme(), "https");
}

TEST(AskButtonTest, ClickOpensTheBotOrRunsTheFormByTheLanguageAtTheClick) {
    HttpsOpened opened;
    InterfaceLocale locale{QLocale(QLocale::Russian)};
    int forms = 0;
    AskButton button([&] { ++forms; });
    EXPECT_TRUE(button.showsBot());
    EXPECT_EQ(button.toolTip().toStdString(), "Opens the Vorlane bot in Telegram");
    button.click();
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls.front(), Support::botURL());
    EXPECT_EQ(forms, 0);

    // The language changes after the button was made: the click reads it again.
    locale.set(QLocale(QLocale::German));
    button.click();
    EXPECT_EQ(forms, 1);
    EXPECT_EQ(opened.urls.size(), 1u);
    EXPECT_FALSE(button.showsBot());
    EXPECT_EQ(button.toolTip().toStdString(), "Opens the feedback form");
}

TEST(AskButtonTest, RepaintAfterALanguageChangeShowsTheOtherFace) {
    InterfaceLocale locale{QLocale(QLocale::English)};
    AskButton button([] {});
    button.resize(button.sizeHint());
    const int plainWidth = button.sizeHint().width();
    EXPECT_FALSE(button.showsBot());

    locale.set(QLocale(QLocale::Russian));
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    button.render(&image);
    EXPECT_TRUE(button.showsBot());
    EXPECT_EQ(button.toolTip().toStdString(), "Opens the Vorlane bot in Telegram");
    // The round icon is a little wider than the symbol it replaces.
    EXPECT_GT(button.sizeHint().width(), plainWidth);
    // Telegram's blue shows in the button.
    button.resize(button.sizeHint());
    image = QImage(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    button.render(&image);
    bool blue = false;
    for (int y = 0; y < image.height() && !blue; ++y) {
        for (int x = 0; x < image.width() && !blue; ++x) {
            const QColor c = image.pixelColor(x, y);
            blue = c.blue() > 180 && c.red() < 90 && c.green() > 130;
        }
    }
    EXPECT_TRUE(blue);
}

}  // namespace
}  // namespace vorlane
