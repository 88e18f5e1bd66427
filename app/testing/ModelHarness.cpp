#include "app/testing/ModelHarness.h"

namespace vorlane::testing {

ModelHarness::ModelHarness() : clock(Date::fromUnixTime(1772366400.0)) {
    environment.build = "100";
}

AppServices ModelHarness::services() {
    return AppServices{
        clock,
        scheduler,
        settings,
        sounds,
        keyring ? *keyring : static_cast<SecretItems&>(secrets),
        processes ? *processes : static_cast<Workspace&>(workspace),
        loginItems,
        urls,
        systemClipboard ? *systemClipboard : static_cast<Clipboard&>(clipboard),
        files,
        processLauncher ? *processLauncher : static_cast<Launcher&>(launcher),
        httpClient ? *httpClient : static_cast<AppHttpClient&>(http),
        writes,
        work,
        [this] {
            auto client = std::make_unique<FakeEngineClient>();
            engine = client.get();
            return std::unique_ptr<EngineClient>(std::move(client));
        },
        [this] {
            auto recording = std::make_unique<RecordingPrompts>();
            prompts = recording.get();
            return std::unique_ptr<Prompts>(std::move(recording));
        },
        [this] { ++quits; },
        {},
        &installed,
        &around,
        secretWrites,
    };
}

std::unique_ptr<AppModel> ModelHarness::make() {
    engine = nullptr;
    prompts = nullptr;
    installed.folders = environment.applicationFolders;
    return std::make_unique<AppModel>(services(), environment);
}

}  // namespace vorlane::testing
