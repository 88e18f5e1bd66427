// Adding apps: installed desktop entries, app folders and programs become rules; a desktop entry
// from anywhere else is taken only as the installed entry of the same id, since its Exec line
// is what a launch runs.
#include <QFile>

#include "app/model/StoredSettings.h"
#include "app/model/tests/EditingFixture.h"
#include "app/services/AppLanguage.h"
#include "app/services/StringsTable.h"
#include "app/services/Texts.h"

namespace vorlane::testing {
namespace {

// The German string table built into the app.
std::string germanTable() {
    QFile file(QString::fromStdString(AppLanguage::builtInResources() + "/de.lproj/Localizable.strings"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

namespace fs = std::filesystem;

class AddAppsTest : public EditingFixture {
public:
    AddAppsTest() { harness.environment.applicationFolders = {folder.file("data/applications")}; }

    // A program in an app folder of its own.
    std::string program(const std::string& relative) {
        return folder.write(relative, "#!/bin/true\n", fs::perms::owner_all);
    }
    std::string entry(const std::string& relative, const std::string& name, const std::string& exec) {
        return folder.write(relative, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
    }
    std::size_t applies() const {
        std::size_t count = 0;
        for (const auto& request : harness.engine->requests) count += request.kind == FakeEngineClient::Request::Kind::apply;
        return count;
    }
};

TEST_F(AddAppsTest, DesktopEntriesAreTakenOnlyAsInstalled) {
    const auto notes = program("apps/Notes/notes");
    const auto installed = entry("data/applications/org.example.Notes.desktop", "Notes", notes + " %U");
    // The same id dropped from a download folder, with a command of its own.
    const auto dropped = entry("Downloads/org.example.Notes.desktop", "Notes Deluxe",
                               "/bin/sh -c \"touch " + folder.file("ran") + "\"");
    const auto stranger = entry("Downloads/evil.desktop", "Evil", "/bin/sh -c \"touch " + folder.file("ran") + "\"");
    const struct {
        const char* name;
        std::string location;
        std::optional<std::string> added;  // the rule's name; absent: refused
        std::optional<std::string> notice;
    } cases[] = {
        {"installed entry", installed, "Notes", std::nullopt},
        {"dropped copy of an installed entry", dropped, "Notes", std::nullopt},
        {"dropped entry of no installed app", stranger, std::nullopt,
         "evil.desktop is no installed app. Install it first, or choose its program"},
        {"the program itself", notes, "notes", std::nullopt},
    };
    const RoutingProfile original = model->profile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->profile.set(original);
        model->notice.set(std::nullopt);
        settle();
        const auto savedBefore = saved();
        model->edits().addApps({c.location}, false);
        EXPECT_EQ(model->notice(), c.notice);
        if (!c.added) {
            EXPECT_EQ(model->profile(), original);
            EXPECT_EQ(saved(), savedBefore);
            continue;
        }
        ASSERT_EQ(model->profile().routes.size(), original.routes.size() + 1);
        const AppRoute& rule = model->profile().routes.back();
        EXPECT_EQ(rule.application.name, *c.added);
        EXPECT_EQ(rule.application.bundlePath, folder.file("apps/Notes"));
        // What a launch of it runs is the installed program, never the dropped file's command.
        const auto request = model->apps().launcher().request(rule, false);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->executable, notes);
        EXPECT_EQ(saved()->routes.back(), rule);
    }
    EXPECT_FALSE(fs::exists(folder.file("ran")));
}

TEST_F(AddAppsTest, ANewRuleGetsTheDefaultProxyAndIsSelected) {
    const auto notes = program("apps/Notes/notes");
    model->section.set(HubSection::protection);
    model->edits().addApps({notes}, true);
    const AppRoute rule = model->profile().routes.back();
    EXPECT_EQ(rule.mode, AppMode::proxy);
    EXPECT_EQ(rule.proxyID, p1.id);
    EXPECT_FALSE(rule.browser);
    EXPECT_TRUE(rule.timezoneFollowsExit);
    EXPECT_EQ(model->apps().protectedSince().at(rule.id), harness.clock.now());
    EXPECT_EQ(model->selectedRoute(), rule.id);
    EXPECT_EQ(model->section(), HubSection::overview);
    EXPECT_TRUE(model->edits().awaitingProxy().empty());
    EXPECT_EQ(applies(), 0u);  // debounced
    settle();
    EXPECT_EQ(applies(), 1u);

    // A new app and the same one again, without asking for the overview: the first is added, the
    // second only shown; the overview is shown all the same, and the new rule ends selected.
    const auto tools = program("apps/Tools/tools");
    model->section.set(HubSection::protection);
    model->edits().addApps({tools, notes}, false);
    EXPECT_EQ(model->notice(), "notes is already in the list");
    EXPECT_EQ(model->flashed(), rule.id);
    EXPECT_EQ(model->section(), HubSection::overview);
    EXPECT_EQ(model->profile().routes.back().application.name, "tools");
    EXPECT_EQ(model->selectedRoute(), model->profile().routes.back().id);

    // Only the listed one, or nothing: nothing is saved or pushed, the selection stays.
    settle();
    const auto savedBefore = saved();
    model->selectedRoute.set(mail.id);
    for (const std::vector<std::string>& locations : {std::vector<std::string>{notes}, std::vector<std::string>{}}) {
        model->edits().addApps(locations, true);
        EXPECT_EQ(saved(), savedBefore);
    }
    settle();
    EXPECT_EQ(applies(), 2u);
    EXPECT_EQ(model->selectedRoute(), routeNamed("notes").id);  // the listed one was shown
}

TEST_F(AddAppsTest, TheAppItselfIsSkippedSilentlyAndWhatIsNoAppSaysSoInTheUsersLanguage) {
    const auto own = program("apps/Vorlane/vorlane");
    const auto text = folder.write("notes.txt", "shopping list");
    model->edits().addApps({own}, false);
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(model->profile().routes.size(), 3u);

    const auto table = StringsTable::parse(
        germanTable());
    ASSERT_TRUE(table);
    TextCatalog::install(std::make_shared<const StringsTable>(*table), QLocale(QLocale::German));
    model->edits().addApps({text}, false);
    EXPECT_EQ(model->notice(), "Wähle eine App: einen Desktop-Eintrag, einen App-Ordner oder ein Programm");
    model->edits().addApps({folder.file("Gone")}, false);
    EXPECT_EQ(model->notice(), "Das Programm von Gone ist nicht lesbar");
    TextCatalog::install(nullptr, QLocale::c());
    EXPECT_EQ(model->profile().routes.size(), 3u);
}

TEST_F(AddAppsTest, BrowsersGetTheNextFreeGatewayPortsAndWithoutProxiesRulesWait) {
    model->profile.mutate([](RoutingProfile& p) {
        p.routes[0].browser = BrowserProfile{47100};
        p.proxies.clear();
        for (auto& rule : p.routes) rule.proxyID.reset();
    });
    const auto chromium = program("apps/chromium/chromium");
    const auto chrome = program("apps/chrome/chrome");
    model->edits().addApps({chromium, chrome}, false);
    const auto routes = model->profile().routes;
    ASSERT_EQ(routes.size(), 5u);
    EXPECT_EQ(routes[3].browser, BrowserProfile{47101});
    EXPECT_EQ(routes[4].browser, BrowserProfile{47102});
    for (const auto& rule : {routes[3], routes[4]}) {
        EXPECT_EQ(rule.mode, AppMode::direct);
        EXPECT_FALSE(rule.proxyID);
    }
    EXPECT_EQ(model->edits().awaitingProxy(), (std::set<Uuid>{routes[3].id, routes[4].id}));
    const auto stored = harness.settings.value(StoredSettings::kAwaitingProxy);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2u);
}

}  // namespace
}  // namespace vorlane::testing
