#pragma once
// The model's parts below the façade, each made with the parts it takes, over fakes and a manual
// clock: what the tests of a part alone build it from. No AppModel is made, so the links the
// model makes between parts (a signal of one part to another) are absent unless a test makes them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppServices.h"
#include "app/model/AwaitingProxy.h"
#include "app/model/EngineSync.h"
#include "app/model/IgnoredOutages.h"
#include "app/model/InstalledApplications.h"
#include "app/model/NetworkTrace.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/Protection.h"
#include "app/model/ProtectionFacts.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RuleRemoval.h"
#include "app/model/RunningApps.h"
#include "app/model/SecretChanges.h"
#include "app/model/SetupFlow.h"
#include "app/model/WindowState.h"
#include "app/model/buying/CatalogueDownloads.h"
#include "app/model/buying/CatalogueFiles.h"
#include "app/model/history/History.h"
#include "app/services/BackgroundWork.h"
#include "app/services/FileWrites.h"
#include "app/services/SecretItems.h"
#include "app/services/SettingsStore.h"
#include "app/testing/FakeEngineClient.h"
#include "app/testing/Fakes.h"
#include "app/testing/ManualScheduler.h"
#include "testkit/ManualClock.h"

namespace vorlane::testing {

// The engine's side of the proxy list: the status the test gives, and the checks asked for.
class FakeProxyEngine final : public ProxyList::Engine {
public:
    const std::optional<EngineStatus>& status() const override { return last; }
    void check(const Uuid& proxyID, std::function<void(const std::optional<std::string>&)> done) override {
        checked.push_back(proxyID);
        done(std::nullopt);
    }
    std::optional<EngineStatus> last;
    std::vector<Uuid> checked;
};

// What the engine's start and polls bring to the parts made after it, counted.
class CountingEngineLinks final : public EngineSync::Links {
public:
    void registerLoginItem() override { ++registrations; }
    bool launchAtLogin() const override { return registrations > 0; }
    void recordPoll() override { ++polls; }
    void recordWithoutEngine() override { ++withoutEngine; }
    void watchProtection() override { ++watches; }
    void writeDiagnostics() override { ++diagnostics; }
    int registrations = 0;
    int polls = 0;
    int withoutEngine = 0;
    int watches = 0;
    int diagnostics = 0;
};

// What the checklist's buttons ask of the parts made after the protection, recorded.
class RecordingProtectionLinks final : public Protection::Links {
public:
    void followExitZone(const Uuid& id) override { asked.push_back("followExitZone " + id.text()); }
    void openApproval() override { asked.push_back("openApproval"); }
    void reactivateEngine() override { asked.push_back("reactivateEngine"); }
    void resume() override { asked.push_back("resume"); }
    std::vector<std::string> asked;
};

class PartsAlone {
public:
    PartsAlone() { installed.follow(); }

    testkit::ManualClock clock;
    ManualScheduler scheduler{clock};
    MemorySettings settings;
    RecordingSounds sounds;
    MemorySecretItems secretItems;
    FakeWorkspace workspace;
    FakeLoginItems loginItems;
    FakeUrlOpener urls;
    FakeClipboard clipboard;
    FakeFileChooser files;
    FakeLauncher launcher;
    FakeHttpClient http;
    FakeInstalledApps installedIndex;
    ImmediateFileWrites writes;
    ImmediateWork work;
    int quits = 0;
    AppServices services{clock,    scheduler, settings, sounds, secretItems, workspace, loginItems,
                         urls,     clipboard, files,    launcher, http,      writes,    work,
                         {},       {},        [this] { ++quits; }, {}, &installedIndex, nullptr, nullptr};
    AppEnvironment environment;
    RecordingPrompts prompts;
    FakeEngineClient client;

    Notices notices{scheduler};
    SecretChanges secrets{secretItems, nullptr};
    WindowState window{settings};
    ProfileStore store{writes, settings, clock, environment, false, notices};
    History history{std::nullopt, clock.now(), &writes};
    RuleList list{store, settings, scheduler};
    AwaitingProxy awaiting{settings, false};
    FakeProxyEngine proxyEngine;
    ProxyList proxies{store, awaiting, secrets, history, prompts, notices, sounds, scheduler, clock, false, proxyEngine};
    RunningApps apps{services, environment, store, list, history, prompts, notices, false};
    RuleEdits edits{store,    list,    awaiting, proxies, apps,  window, history,
                    prompts,  notices, sounds,   clock,   environment.applicationFolders};
    RuleRemoval removal{store, list, edits, apps, prompts, notices};
    CatalogueDownloads catalogues{http, CatalogueServer::fromEnvironment({})};
    InstalledApplications installed{&installedIndex};
    SetupFlow setup{store,      list,   edits, removal, installed, catalogues, window, environment.applicationFolders,
                    {settings}};
    CountingEngineLinks engineLinks;
    EngineSync engine{store, proxies, apps, client, services, environment, notices, false, engineLinks};
    NetworkTrace trace{clock, http, nullptr, {}, false};
    IgnoredOutages ignored;
    RecordingProtectionLinks protectionLinks;
    Protection protection{ProtectionFacts{store, list, awaiting, proxies, apps, engine, trace, ignored, catalogues,
                                          &installedIndex, clock, environment, false},
                          edits, apps, ignored, list, window, sounds, protectionLinks};
};

}  // namespace vorlane::testing
