#pragma once
// Stand-ins for the desktop services, recording what the model asked of them.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/services/AroundTrace.h"
#include "app/services/BackgroundWork.h"
#include "app/services/DesktopServices.h"
#include "app/services/InstalledAppIndex.h"
#include "app/services/LoginItems.h"
#include "app/services/Prompts.h"
#include "app/services/Sounds.h"
#include "app/services/Workspace.h"
#include "engine/apps/ApplicationDirectory.h"

namespace vorlane::testing {

// Background work held until the test lets it run: what a job returns follows at once.
class HeldWork final : public BackgroundWork {
public:
    void post(Job job) override { held.push_back(std::move(job)); }
    void runAll() {
        while (!held.empty()) {
            Job job = std::move(held.front());
            held.erase(held.begin());
            if (auto next = job()) next();
        }
    }
    std::vector<Job> held;
};

class FakeWorkspace final : public Workspace {
public:
    std::vector<RunningApp> processes() const override { return apps; }
    std::optional<RunningApp> process(std::int32_t pid) const override {
        for (const auto& app : apps) {
            if (app.pid == pid) return app;
        }
        return std::nullopt;
    }
    std::int32_t ownPid() const override { return selfPid; }
    uid_t ownUid() const override { return selfUid; }
    bool signal(std::int32_t pid, ProcessSignal which) override {
        sent.emplace_back(pid, which);
        if (which == ProcessSignal::terminate) {
            // The process ends, and its children with it.
            if (ignoresTerminate.contains(pid)) return true;
            std::set<std::int32_t> ended{pid};
            for (bool more = true; more;) {
                more = false;
                for (const auto& app : apps) {
                    if (ended.contains(app.parent) && ended.insert(app.pid).second) more = true;
                }
            }
            std::erase_if(apps, [&ended](const RunningApp& app) { return ended.contains(app.pid); });
            return true;
        }
        for (auto& app : apps) {
            if (app.pid == pid) app.state = which == ProcessSignal::stop ? 'T' : 'S';
        }
        return true;
    }
    std::optional<std::int32_t> frontmostPid() const override { return frontmost; }
    bool activate(std::int32_t pid) override {
        activated.push_back(pid);
        return true;
    }
    int closeWindows(std::int32_t pid) override {
        closed.push_back(pid);
        return 0;
    }

    std::vector<RunningApp> apps;
    std::int32_t selfPid = 1000;
    uid_t selfUid = 1000;
    std::vector<std::pair<std::int32_t, ProcessSignal>> sent;
    std::optional<std::int32_t> frontmost;
    std::set<std::int32_t> ignoresTerminate;  // these stay when terminated
    std::vector<std::int32_t> activated;
    std::vector<std::int32_t> closed;
};

class FakeLoginItems final : public LoginItems {
public:
    std::optional<std::string> registerApp() override {
        ++registrations;
        if (!error) enabled = true;
        return error;
    }
    std::optional<std::string> unregisterApp() override {
        ++unregistrations;
        if (!error) enabled = false;
        return error;
    }
    bool isEnabled() const override { return enabled; }

    bool enabled = false;
    std::optional<std::string> error;
    int registrations = 0;
    int unregistrations = 0;
};

class RecordingSounds final : public Sounds {
public:
    void play(SoundEvent event, bool) override { played.push_back(event); }
    void fadeOut(SoundEvent event, double) override { faded.push_back(event); }
    std::vector<SoundEvent> played;
    std::vector<SoundEvent> faded;
};

// Answers every prompt with `answer` at once and remembers what was asked; with `holding` set,
// keeps the answers for the test to give later (`reply`).
class RecordingPrompts final : public Prompts {
public:
    void confirmPause(Answer reply) override { ask("pause", std::move(reply)); }
    void confirmDeleteProxy(const std::string& name, std::int64_t, Answer reply) override {
        ask("deleteProxy " + name, std::move(reply));
    }
    void confirmSwitchNetwork(AppMode, const std::string& name, const std::optional<std::string>& zone,
                              Answer reply) override {
        zones.push_back(zone);
        ask("switchNetwork " + name, std::move(reply));
    }
    void confirmSwitchProxy(const std::string& app, const std::string& proxy, const std::optional<std::string>& ip,
                            Answer reply) override {
        exitIPs.push_back(ip);
        ask("switchProxy " + app + " " + proxy, std::move(reply));
    }
    void confirmQuitAndRemove(const std::string& name, Answer reply) override {
        ask("quitAndRemove " + name, std::move(reply));
    }
    void confirmRelaunch(const std::string& name, Answer reply) override { ask("relaunch " + name, std::move(reply)); }
    void confirmRemoveData(const std::vector<std::string>& folders, const std::string& program, Answer reply) override {
        std::string what = "removeData";
        for (const auto& folder : folders) what += " " + folder;
        ask(what + " keeping " + program, std::move(reply));
    }

    // Answered with `quitAnswer`, at once: "quit held" or "quit not held".
    void confirmQuit(bool guarded, QuitAnswer reply) override {
        asked.push_back(guarded ? "quit held" : "quit not held");
        reply(quitAnswer);
    }

    // Gives the oldest held question its answer.
    void reply(bool confirmed) {
        if (held.empty()) throw std::logic_error("no question is open");
        Answer next = std::move(held.front());
        held.erase(held.begin());
        next(confirmed);
    }

    bool answer = true;
    QuitChoice quitAnswer = QuitChoice::quit;
    bool holding = false;
    std::vector<std::string> asked;
    std::vector<std::optional<std::string>> zones;    // of each network switch asked about
    std::vector<std::optional<std::string>> exitIPs;  // of each proxy switch asked about
    std::vector<Answer> held;

private:
    void ask(std::string what, Answer give) {
        asked.push_back(std::move(what));
        if (holding) {
            held.push_back(std::move(give));
        } else {
            give(answer);
        }
    }
};

class FakeUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    bool reveal(const std::string& path) override {
        revealed.push_back(path);
        return true;
    }
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
};

class FakeClipboard final : public Clipboard {
public:
    std::optional<std::string> text() const override { return content; }
    void setText(const std::string& text) override {
        content = text;
        ++changes;
    }
    std::int64_t changeCount() const override { return changes; }
    std::optional<std::string> content;
    std::int64_t changes = 0;
};

class FakeFileChooser final : public FileChooser {
public:
    std::vector<std::string> chooseApplications() override { return picks; }
    std::vector<std::string> picks;
};

class FakeLauncher final : public Launcher {
public:
    Outcome<std::int32_t> launch(const LaunchRequest& request) override {
        launched.push_back(request);
        if (failure) return Outcome<std::int32_t>::failure(*failure);
        const std::int32_t pid = nextPid++;
        if (started) started(request, pid);
        return Outcome<std::int32_t>::success(pid);
    }
    std::vector<LaunchRequest> launched;
    std::int32_t nextPid = 5000;
    std::optional<std::string> failure;  // when set, every launch fails with it
    // Called with each process started, e.g. to put it into a fake workspace.
    std::function<void(const LaunchRequest&, std::int32_t pid)> started;
};

// Keeps each request with its completion for the test to answer.
class FakeHttpClient final : public AppHttpClient {
public:
    using AppHttpClient::get;
    void get(const HttpRequest& request, Done done) override {
        gets.emplace_back(request.url, done);
        requests.push_back(request);
    }
    void post(const HttpRequest& request, std::string body, Done done) override {
        posts.push_back(Post{request, std::move(body), std::move(done)});
    }
    std::vector<std::pair<std::string, Done>> gets;
    std::vector<HttpRequest> requests;  // in the order of `gets`
    struct Post {
        HttpRequest request;
        std::string body;
        Done done;
    };
    std::vector<Post> posts;
};

// Keeps each question with its completion for the test to answer.
class FakeAroundTrace final : public AroundTrace {
public:
    void ask(const TraceEndpoint& endpoint, Done done) override { asked.emplace_back(endpoint, std::move(done)); }
    std::vector<std::pair<TraceEndpoint, Done>> asked;
};

// The installed apps of `folders`, read at once on every refresh (or, while `hold` is set, when
// the test calls finish()), and the names in `names`.
class FakeInstalledApps final : public InstalledAppIndex {
public:
    std::shared_ptr<const ApplicationDirectory> directory() const override { return directory_; }
    bool contains(std::string_view name) const override { return names.contains(std::string(name)); }
    void refresh() override {
        if (!hold) return handOver();
        again_ = reading_;
        reading_ = true;
    }
    bool reading() const override { return reading_; }
    // Hands the read under way over; one asked for during it follows.
    void finish() {
        reading_ = std::exchange(again_, false);
        handOver();
    }

    std::set<std::string> names;
    std::vector<std::string> folders;
    bool hold = false;
    int reads = 0;

private:
    void handOver() {
        directory_ = std::make_shared<const ApplicationDirectory>(ApplicationDirectory::read(folders));
        ++reads;
        if (onRead) onRead();
    }

    std::shared_ptr<const ApplicationDirectory> directory_;
    bool reading_ = false;
    bool again_ = false;
};

}  // namespace vorlane::testing
