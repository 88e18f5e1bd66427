#pragma once
// Everything an AppModel needs, as fakes on a manual clock, for headless model tests.
#include <memory>

#include "app/model/AppModel.h"
#include "app/services/SecretItems.h"
#include "app/services/SettingsStore.h"
#include "app/testing/Fakes.h"
#include "app/testing/FakeEngineClient.h"
#include "app/testing/ManualScheduler.h"

namespace vorlane::testing {

class ModelHarness {
public:
    // The clock starts at 2026-03-01T12:00:00Z.
    ModelHarness();

    // A new model over these fakes; `engine` is the fake behind it outside demo mode.
    std::unique_ptr<AppModel> make();
    AppServices services();

    testkit::ManualClock clock;
    ManualScheduler scheduler{clock};
    MemorySettings settings;
    RecordingSounds sounds;
    MemorySecretItems secrets;
    FakeWorkspace workspace;
    FakeLoginItems loginItems;
    FakeUrlOpener urls;
    FakeClipboard clipboard;
    FakeFileChooser files;
    FakeLauncher launcher;
    FakeHttpClient http;
    FakeAroundTrace around;
    FakeInstalledApps installed;
    ImmediateFileWrites writes;
    ImmediateWork work;
    AppEnvironment environment;
    // Real processes in place of the fakes, when set.
    Workspace* processes = nullptr;
    Launcher* processLauncher = nullptr;
    AppHttpClient* httpClient = nullptr;
    Clipboard* systemClipboard = nullptr;
    SecretItems* keyring = nullptr;  // in place of `secrets`
    // Where the keyring's writes wait, when set; otherwise they are made at once.
    BackgroundWork* secretWrites = nullptr;
    FakeEngineClient* engine = nullptr;     // owned by the last model made
    RecordingPrompts* prompts = nullptr;    // owned by the last model made
    int quits = 0;
};

}  // namespace vorlane::testing
