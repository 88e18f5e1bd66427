// Pictures of the setup wizard in the whole main window (1200 x 720): each stage, the engine
// stage waiting and running, the apps stage with suggested, taken and added picks, the proxy
// stage offering a copied line, the done stage with its warnings; and the app picker and the
// add-site sheet on their own, in the English texts the app shows. The apps come from a
// temporary XDG tree with icons of its own.
#include <QImage>
#include <QPainter>

#include "app/model/AppModel.h"
#include "app/ui/hub/AppPicker.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/kit/Palette.h"
#include "app/services/Texts.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/setup/AddSiteSheet.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"

namespace vorlane::testing {
namespace {

namespace fs = std::filesystem;
using Goals = std::set<SetupGoal>;
const QSize kSetupWindow(1200, 720);

class SetupScreens : public PaneFixture {
public:
    SetupScreens() {
        harness.environment.applicationFolders = {folder.file("home/applications"), folder.file("usr/applications")};
    }
    void SetUp() override {
        PaneFixture::SetUp();
        model->profile.set(RoutingProfile{});
        model->setupDismissed.set(false);
        model->section.set(HubSection::setup);
        model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
        chrome = install("google-chrome", "Google Chrome", "/usr/share/pixmaps/chromium.png", "chrome");
        telegram = install("org.telegram.desktop", "Telegram Desktop", icon("telegram", 0x2AABEE, "T"));
        discord = install("discord", "Discord", icon("discord", 0x5865F2, "D"));
        vim = install("gvim", "GVim", "gvim");  // from the icon theme
        install("org.example.Ledger", "Ledger Live", icon("ledger", 0x1D2028, "L"));
        install("openjdk-17-java", "OpenJDK Java 17 Runtime", "no-such-icon");
        install("org.example.Notes", "Notes", icon("notes", 0xF5C542, "N"));
        settle();
    }


    // A square icon with a letter, written as a PNG of the tree.
    std::string icon(const std::string& name, std::uint32_t rgb, const char* letter) {
        QImage image(96, 96, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Palette::rgb(rgb));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRect(4, 4, 88, 88), 20, 20);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(52);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, letter);
        painter.end();
        const std::string path = folder.file("icons/" + name + ".png");
        fs::create_directories(folder.file("icons"));
        image.save(QString::fromStdString(path));
        return path;
    }
    std::string install(const std::string& id, const std::string& name, const std::string& iconPath,
                        const std::string& program = {}) {
        const std::string file = program.empty() ? id : program;
        const auto exec = folder.write("opt/" + id + "/" + file, "#!/bin/sh\n", fs::perms::owner_all);
        return folder.write("usr/applications/" + id + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name +
                                                                        "\nIcon=" + iconPath + "\nExec=" + exec + " %U\n");
    }
    bool shoot(const std::string& name) {
        return gallery::shootWhole(name, [this] { return new HubView(*model, HubPages::standard(), {}); }, kSetupWindow);
    }
    void at(SetupStage stage, std::optional<Goals> goals) {
        model->setupGoals.set(goals);
        model->setupStage.set(stage);
        settle();
    }

    std::string chrome, telegram, discord, vim;
};

TEST_F(SetupScreens, Goals) {
    at(SetupStage::goals, Goals{SetupGoal::oneCountry, SetupGoal::block});
    EXPECT_TRUE(shoot("setup-goals"));
}

TEST_F(SetupScreens, Engine) {
    at(SetupStage::engine, Goals{SetupGoal::oneCountry});
    model->availability.set(EngineAvailability(EngineAvailability::Kind::needsApproval));
    settle();
    EXPECT_TRUE(shoot("setup-engine-approval"));
    model->availability.set(EngineAvailability::failed("The password dialog was closed"));
    settle();
    EXPECT_TRUE(shoot("setup-engine-failed"));
    model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
    settle();
    EXPECT_TRUE(shoot("setup-engine-running"));
}

TEST_F(SetupScreens, AppsAndSites) {
    at(SetupStage::engine, Goals{SetupGoal::oneCountry, SetupGoal::aroundVPN, SetupGoal::block});
    model->setup().nextSetupStage();  // the suggestions: Chrome, Telegram, Discord, the sites
    model->setup().addAppPicks({vim}, SetupGoal::block);
    model->setup().addSitePick("ads.example.com", SetupGoal::block);
    model->setup().addSitePick("router.lan", SetupGoal::aroundVPN);
    model->setup().addSitePick("intranet.example.org", SetupGoal::aroundVPN);
    settle();
    EXPECT_TRUE(shoot("setup-apps"));
    // The other two blocks, as the window shows them scrolled down.
    model->setupGoals.set(Goals{SetupGoal::aroundVPN, SetupGoal::block});
    settle();
    EXPECT_TRUE(shoot("setup-apps-other-goals"));
    model->setup().restartSetup();
    at(SetupStage::apps, Goals{SetupGoal::aroundVPN});
    EXPECT_TRUE(shoot("setup-apps-empty"));
}

TEST_F(SetupScreens, ProxyWithAnOffer) {
    model->profile.set(RoutingProfile{{berlin}, {}, {}, {}});
    at(SetupStage::proxy, Goals{SetupGoal::oneCountry});
    model->setup().setSeeded(false);
    harness.clipboard.setText("nl.example.net:1080:traveller:pass-word-never-shown");
    model->clipboardOffer().checkClipboard();
    settle();
    EXPECT_TRUE(shoot("setup-proxy"));
}

TEST_F(SetupScreens, Done) {
    auto tool = AppRoute::make(Uuid::random(), ApplicationRule{canonicalPath(folder.file("opt/org.telegram.desktop")),
                                                               "Telegram Desktop", "org.telegram.desktop", {}},
                               AppMode::direct);
    tool.timezone = "Europe/Berlin";
    tool.mode = AppMode::blocked;
    model->profile.set(RoutingProfile{{}, {tool, mail}, {chat, shop}, {}});
    model->running.set({{tool.id, RunningApp{}}});
    EngineStatus status;
    status.bypassAvailable = false;
    model->status.set(status);
    model->availability.set(EngineAvailability(EngineAvailability::Kind::needsApproval));
    at(SetupStage::done, Goals{SetupGoal::oneCountry, SetupGoal::aroundVPN});
    model->setupPicks.set({{{SetupPick::Item::Kind::site, "router.lan"}, SetupGoal::aroundVPN, false},
                           {{SetupPick::Item::Kind::site, "chatgpt.com"}, SetupGoal::oneCountry, true}});
    model->setup().setSeeded(true);
    model->installed().refresh();
    settle();
    EXPECT_TRUE(shoot("setup-done"));
    model->availability.set(EngineAvailability(EngineAvailability::Kind::running));
    model->status.set(std::nullopt);
    model->profile.set(RoutingProfile{{berlin}, {}, {chat}, {}});
    settle();
    EXPECT_TRUE(shoot("setup-done-clear"));
}

TEST_F(SetupScreens, PickerAndSiteSheet) {
    model->profile.set(RoutingProfile{{}, {AppRoute::make(Uuid::random(),
                                                          ApplicationRule{canonicalPath(folder.file("opt/discord")),
                                                                          "Discord", "discord", {}},
                                                          AppMode::proxy)},
                                      {}, {}});
    settle();
    EXPECT_TRUE(gallery::shoot("sheet-app-picker", [this] {
        auto* picker = new AppPicker(*model, [](const std::vector<std::string>&) {});
        picker->setWindowFlags(Qt::Widget);
        picker->select({chrome, vim});
        return picker;
    }));
    EXPECT_TRUE(gallery::shoot("sheet-app-picker-search", [this] {
        auto* picker = new AppPicker(*model, [](const std::vector<std::string>&) {});
        picker->setWindowFlags(Qt::Widget);
        picker->setQuery("zzz");
        return picker;
    }));
    EXPECT_TRUE(gallery::shoot("sheet-add-site-error", [] {
        auto* sheet = new AddSiteSheet([](const std::string&) -> std::optional<std::string> {
            return localized("Enter a domain, for example wikipedia.org");
        });
        sheet->setWindowFlags(Qt::Widget);
        sheet->field()->setValue("my router");
        sheet->submit();
        return sheet;
    }));
}

}  // namespace
}  // namespace vorlane::testing
