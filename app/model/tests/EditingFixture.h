#pragma once
// A model over fakes with a small profile: two proxies, three apps, sites on their own and a
// group of two, and the profile file in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/testing/ModelHarness.h"
#include "platform/AtomicFile.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {

class EditingFixture : public ::testing::Test {
public:
    EditingFixture() { harness.environment.supportFolder = folder.path(); }

    // The engine takes every waiting push: a check asked for goes once its push is answered.
    void answerPushes() {
        EngineStatus applied;
        applied.stateDigest = model->engine().engineSnapshot().digest();
        while (harness.engine->waiting(FakeEngineClient::Request::Kind::apply)) {
            harness.engine->answer(FakeEngineClient::Request::Kind::apply, Outcome<EngineStatus>::success(applied));
        }
    }

    void SetUp() override {
        model = harness.make();
        p1 = proxy("Berlin", "de.example.net");
        p2 = proxy("Tokyo", "jp.example.net");
        browser = app("Browser", "/opt/browser", AppMode::proxy, p1.id);
        mail = app("Mail", "/opt/mail", AppMode::direct, p2.id);
        player = app("Player", "/opt/player", AppMode::blocked);
        news = site("news.example", AppMode::proxy, p1.id);
        shop = site("xn--bcher-kva.de", AppMode::direct);  // bücher.de
        group = SiteGroup{Uuid::random(), "Streaming", SiteGroup::Kind::sites, AppMode::proxy, p2.id};
        video = site("video.example", AppMode::proxy, p2.id, group.id);
        music = site("music.example", AppMode::direct, std::nullopt, group.id);
        RoutingProfile p;
        p.proxies = {p1, p2};
        p.routes = {browser, mail, player};
        p.sites = {news, video, shop, music};
        p.groups = {group};
        model->profile.set(p);
        settle();
        // The profile set here is saved and pushed like any other; tests look at what follows.
        if (harness.engine) harness.engine->requests.clear();
    }

    static ProxyProfile proxy(const std::string& name, const std::string& host) {
        return ProxyProfile{Uuid::random(), name, host, 1080, "", ProxyKind::socks5};
    }
    static AppRoute app(const std::string& name, const std::string& path, AppMode mode,
                        std::optional<Uuid> proxyID = std::nullopt) {
        return AppRoute::make(Uuid::random(), ApplicationRule{path, name, name, {name}}, mode, proxyID);
    }
    static SiteRule site(const std::string& domain, AppMode mode, std::optional<Uuid> proxyID = std::nullopt,
                         std::optional<Uuid> groupID = std::nullopt) {
        return SiteRule{Uuid::random(), domain, mode, proxyID, groupID};
    }

    // Runs pending work and the debounced push, answers it, and forgets what was asked so far.
    void settle() {
        harness.scheduler.advance(1.0);
        harness.sounds.played.clear();
        if (harness.prompts) harness.prompts->asked.clear();
        journalSeen = model->history().journal().size();
    }
    // The journal lines since the last settle: (route, text).
    std::vector<std::pair<std::optional<Uuid>, std::string>> newJournal() const {
        std::vector<std::pair<std::optional<Uuid>, std::string>> out;
        const auto& journal = model->history().journal();
        for (std::size_t i = journalSeen; i < journal.size(); ++i) out.emplace_back(journal[i].route, journal[i].text);
        return out;
    }
    std::filesystem::path profileFile() const { return std::filesystem::path(folder.path()) / "Vorlane" / "profile.json"; }
    // The profile as saved, read back.
    std::optional<RoutingProfile> saved() const {
        std::error_code error;
        if (!std::filesystem::exists(profileFile(), error)) return std::nullopt;
        return json::decode<RoutingProfile>(json::parse(platform::readFile(profileFile().string())));
    }
    const AppRoute& routeNamed(const std::string& name) const {
        for (const auto& r : model->profile().routes) {
            if (r.application.name == name) return r;
        }
        throw std::runtime_error("no route " + name);
    }

    testkit::TemporaryFolder folder;
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    ProxyProfile p1, p2;
    AppRoute browser, mail, player;
    SiteRule news, shop, video, music;
    SiteGroup group;
    std::size_t journalSeen = 0;
};

}  // namespace vorlane::testing
