// Pictures of the confirmations (the app's mark, the title, the message, the two buttons, or three
// for the quit question), in English and in German.
#include <QLocale>
#include <QMessageBox>

#include "app/services/Prompts.h"
#include "app/ui/AlertPrompts.h"
#include "app/ui/tests/screens/Gallery.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

// A confirmation as it opens, laid into the page instead of a window of its own.
QWidget* confirmationShot(const PromptText& text) {
    QMessageBox* box = AlertPrompts::choose(text, nullptr, [](AlertPrompts::Choice) {});
    box->setWindowFlags(Qt::Widget);
    box->setFixedWidth(460);
    return box;
}

TEST(PromptScreens, Confirmations) {
    for (const auto& [suffix, code, locale] :
         {std::tuple{"", "en", QLocale(QLocale::English, QLocale::UnitedStates)},
          std::tuple{"-de", "de", QLocale(QLocale::German, QLocale::Germany)}}) {
        gallery::useLanguage(code, locale);
        EXPECT_TRUE(gallery::shoot(std::string("confirm-delete-proxy") + suffix,
                                   [] { return confirmationShot(PromptTexts::deleteProxy("Tokyo", 3)); }));
        EXPECT_TRUE(gallery::shoot(std::string("confirm-switch-network") + suffix, [] {
            return confirmationShot(PromptTexts::switchNetwork(AppMode::direct, "Firefox", "Europe/Berlin"));
        }));
        EXPECT_TRUE(gallery::shoot(std::string("confirm-quit") + suffix, [] { return confirmationShot(PromptTexts::quit(true)); }));
        EXPECT_TRUE(gallery::shoot(std::string("confirm-quit-unguarded") + suffix,
                                   [] { return confirmationShot(PromptTexts::quit(false)); }));
    }
    gallery::useEnglish();
}

}  // namespace
}  // namespace vorlane
