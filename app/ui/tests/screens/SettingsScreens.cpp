// Pictures of the settings page (the service running, and failed with the reinstall row) and
// the About page, in English and in German.
#include <QApplication>

#include "app/services/AppLanguage.h"
#include "app/services/Texts.h"
#include "app/ui/about/AboutPage.h"
#include "app/ui/settings/SettingsPage.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"

namespace vorlane::testing {
namespace {

const QSize kSettingsPage(940, 1180);

class NoSoundBackend final : public SoundBackend {
public:
    std::unique_ptr<SoundVoice> start(const std::string&, double) override { return nullptr; }
};

class SettingsScreens : public PaneFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        language.choose(GetParam());
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        settle();
    }
    void TearDown() override {
        gallery::useEnglish();
        PaneFixture::TearDown();
    }
    std::string name(const std::string& what) const { return what + "-" + GetParam(); }
    SettingsTools tools() {
        SettingsTools made;
        made.language = &language;
        made.sounds = &sounds;
        made.build.version = "1.4";
        made.build.build = 57;
        return made;
    }

    MemorySettings languageSettings;
    AppLanguage language{languageSettings, AppLanguage::builtInResources(), {"en"}, QLocale(QLocale::English)};
    NoSoundBackend backend;
    SoundPlayer sounds{harness.settings, backend, MonotonicClock::system(), harness.scheduler};
};

TEST_P(SettingsScreens, SettingsPage) {
    EXPECT_TRUE(gallery::shoot(name("settings-page"), [this] {
        auto* page = new SettingsPage(*model, tools());
        page->setFixedSize(kSettingsPage);
        return page;
    }));
    model->availability.set(EngineAvailability::failed("vorlane-extension.service: start request repeated too quickly"));
    settle();
    EXPECT_TRUE(gallery::shoot(name("settings-page-failed"), [this] {
        auto* page = new SettingsPage(*model, tools());
        page->setFixedSize(kSettingsPage);
        return page;
    }));
}

TEST_P(SettingsScreens, AboutPage) {
    BuildInfo build;
    build.version = "1.4";
    build.build = 57;
    EXPECT_TRUE(gallery::shoot(name("about-page"), [build] {
        auto* page = new AboutPage(build);
        page->setFixedSize(940, 640);
        return page;
    }));
    // Narrow: the link buttons wrap and the texts wrap instead of being cut.
    EXPECT_TRUE(gallery::shoot(name("about-page-narrow"), [build] {
        auto* page = new AboutPage(build);
        page->setFixedSize(520, 640);
        return page;
    }));
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsScreens, ::testing::Values("en", "de", "ru"));

}  // namespace
}  // namespace vorlane::testing
