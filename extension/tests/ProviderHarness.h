#pragma once
// A provider built in the test's own process over stand-ins: a manual engine queue whose ticks
// and delayed work the test runs itself, a scripted flow source, a clock the test moves, path
// reports the test sends, and a temporary state folder. Checks, lookups and gateways run for
// real on an I/O thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineRequest.h"
#include "extension/Provider.h"
#include "extension/UserFolders.h"
#include "platform/AtomicFile.h"
#include "testkit/Eventually.h"
#include "testkit/RecordingLogger.h"
#include "testkit/StandInNetwork.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
inline void PrintTo(const Date& date, std::ostream* out) { *out << "Date{" << std::fixed << date.secondsSinceReference << "}"; }
}  // namespace vorlane

namespace vorlane::testsupport {

using namespace std::chrono_literals;

using testkit::eventually;

// A wall clock that stands still until the test moves it; safe to read from any thread.
class SteppingClock final : public platform::Clock {
public:
    explicit SteppingClock(Date start) : seconds_(start.secondsSinceReference) {}
    Date now() const override { return Date{seconds_.load()}; }
    void advance(double seconds) { seconds_.store(seconds_.load() + seconds); }
    void set(Date date) { seconds_.store(date.secondsSinceReference); }

private:
    std::atomic<double> seconds_;
};

// The engine queue, run by the test: ticks when the test says, delayed work when it says.
class ManualQueue final : public EngineQueue {
public:
    void startTicks(std::function<void()> tick) override {
        const std::lock_guard guard(lock_);
        tick_ = std::move(tick);
    }
    void cancelTicks() override {
        const std::lock_guard guard(lock_);
        tick_ = nullptr;
    }
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        const std::lock_guard guard(lock_);
        delayed_.push_back({delay, std::move(work)});
        changed_.notify_all();
    }
    void post(std::function<void()> work) override {
        const std::lock_guard guard(lock_);
        posted_.push_back(std::move(work));
        changed_.notify_all();
    }

    bool ticking() const {
        const std::lock_guard guard(lock_);
        return static_cast<bool>(tick_);
    }
    // Delivers one tick (nothing while no timer runs).
    void tick() {
        std::function<void()> tick;
        {
            const std::lock_guard guard(lock_);
            tick = tick_;
        }
        if (tick) tick();
    }
    // The delays of the work waiting to run.
    std::vector<std::chrono::milliseconds> delays() const {
        const std::lock_guard guard(lock_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& entry : delayed_) out.push_back(entry.first);
        return out;
    }
    // Runs the delayed work (as if its time had come).
    void runDelayed() {
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
        {
            const std::lock_guard guard(lock_);
            due.swap(delayed_);
        }
        for (auto& entry : due) entry.second();
    }
    // Waits for posted work (at most `limit`) and runs all there is; false when none came.
    bool runPosted(std::chrono::milliseconds limit = 10s) {
        std::vector<std::function<void()>> work;
        {
            std::unique_lock guard(lock_);
            if (!changed_.wait_for(guard, limit, [this] { return !posted_.empty(); })) return false;
            work.swap(posted_);
        }
        for (auto& item : work) item();
        return true;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> tick_;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed_;
    std::vector<std::function<void()>> posted_;
};

// The engine's own folder made ahead of a start, as the engine makes it: private (0700), or the
// engine refuses it.
inline void createStateFolder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// A flow source whose readiness the test scripts: ready at once, failing, or held until the
// test releases it. Readiness is posted, never called from inside start().
class ScriptedFlowSource final : public FlowSource {
public:
    enum class Start { ready, fail, hold };

    explicit ScriptedFlowSource(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    Start mode = Start::ready;
    std::string failure = "the tunnel settings were refused";

    void start(const TunnelSettings& settings, std::weak_ptr<FlowHandler> handler, Ready ready) override {
        const std::lock_guard guard(lock_);
        settings_ = settings;
        handler_ = std::move(handler);
        if (mode == Start::hold) {
            held_ = std::move(ready);
            return;
        }
        std::optional<std::string> error;
        if (mode == Start::fail) error = failure;
        asio::post(executor_, [ready = std::move(ready), error] { ready(error); });
    }
    void stop() override {
        const std::lock_guard guard(lock_);
        stopped_ = true;
    }
    Unclaimed claim(const DivertClaims& claims) override {
        const std::lock_guard guard(lock_);
        claims_ = claims;
        Unclaimed unclaimed;
        for (const auto& bundle : claims.bundles)
            if (const auto found = unreadable_.find(bundle.path); found != unreadable_.end())
                unclaimed.emplace_back(bundle.path, found->second);
        return unclaimed;
    }
    // Bundles the source is to find unreadable from the next claim on, with why.
    void makeUnreadable(std::map<std::string, std::string> bundles) {
        const std::lock_guard guard(lock_);
        unreadable_ = std::move(bundles);
    }
    // What the source says of its hold on pinned apps from now on (absent: it has no guard), and
    // whether it says it diverts.
    void reportPinning(std::optional<PinningReport> report, bool diverting) {
        const std::lock_guard guard(lock_);
        pinning_ = std::move(report);
        diverting_ = diverting;
    }
    std::optional<PinningReport> pinning() const override {
        const std::lock_guard guard(lock_);
        return pinning_;
    }
    bool diverts() const override {
        const std::lock_guard guard(lock_);
        return diverting_;
    }
    // What the provider claimed last.
    std::optional<DivertClaims> claims() const {
        const std::lock_guard guard(lock_);
        return claims_;
    }

    // Completes a held start.
    void release(std::optional<std::string> error = std::nullopt) {
        Ready ready;
        {
            const std::lock_guard guard(lock_);
            ready = std::move(held_);
        }
        if (ready) asio::post(executor_, [ready, error] { ready(error); });
    }
    std::optional<TunnelSettings> settings() const {
        const std::lock_guard guard(lock_);
        return settings_;
    }
    bool stopped() const {
        const std::lock_guard guard(lock_);
        return stopped_;
    }
    // The handler given to start, while it lives.
    std::shared_ptr<FlowHandler> handler() const {
        const std::lock_guard guard(lock_);
        return handler_.lock();
    }

private:
    asio::any_io_executor executor_;
    mutable std::mutex lock_;
    std::optional<TunnelSettings> settings_;
    std::optional<DivertClaims> claims_;
    std::map<std::string, std::string> unreadable_;
    std::optional<PinningReport> pinning_;
    bool diverting_ = false;
    std::weak_ptr<FlowHandler> handler_;
    Ready held_;
    bool stopped_ = false;
};

// A session that says whether it is idle and records how it was closed; `closed` runs after
// each close, as a session's own end would (leaving the registry, say).
class RecordingSession final : public ProxyFlowSession {
public:
    explicit RecordingSession(bool idle = false, std::function<void()> closed = {})
        : idle_(idle), closed_(std::move(closed)) {}
    void close(const std::optional<RuleError>& error) override {
        {
            const std::lock_guard guard(lock_);
            closes_.push_back(error ? error->message() : std::string("(no error)"));
        }
        if (closed_) closed_();
    }
    bool isIdle(double) const override { return idle_; }
    std::vector<std::string> closes() const {
        const std::lock_guard guard(lock_);
        return closes_;
    }

private:
    bool idle_;
    std::function<void()> closed_;
    mutable std::mutex lock_;
    std::vector<std::string> closes_;
};

inline constexpr Date kStart{800'000'000};
inline constexpr uid_t kRoot = 0;

struct HarnessOptions {
    // Changes the settings (probe endpoints, lookups, files) before the provider is built.
    std::function<void(ProviderSettings&)> adjust;
    const platform::ProcessTable* processes = &platform::ProcessTable::system();
    // Where the direct resolver's servers listen.
    std::uint16_t dnsPort = 53;
    // The provider's path monitor; absent: the harness's scripted one.
    platform::PathMonitor* pathMonitor = nullptr;
    // The provider's flow source, which must outlive the harness; absent: `flows`, scripted.
    FlowSource* source = nullptr;
};

class ProviderHarness {
public:
    explicit ProviderHarness(const HarnessOptions& options = {})
        : resolver(physical, dns, clock, DirectResolver::Options{options.dnsPort, 2000ms, {}}),
          processes_(*options.processes),
          providerMonitor_(options.pathMonitor ? *options.pathMonitor : pathMonitor),
          source_(options.source) {
        settings_.stateFolder = folder.file("state");
        settings_.facts.build = "7";
        if (options.adjust) options.adjust(settings_);
        threads_.emplace_back([this] { io_->run(); });
    }

    ~ProviderHarness() {
        // The provider's own coroutines end on the I/O thread once it stops; the context is
        // stopped only after they let go of it, so none is left behind in a dead context. The
        // sessions it closed outlive it: each ends on the I/O thread after its close, so the
        // context runs until it has nothing left to do before it is stopped.
        stopAndRelease(10s);
        work_.reset();
        eventually([this] { return io_->stopped(); }, 10s);
        io_->stop();
        for (auto& thread : threads_) thread.join();
        blocking.join();
        io_.reset();
    }

    ProviderSettings& settings() { return settings_; }
    // A file of `user`'s own folder in the engine's (root's: as vorlanectl run by root applies).
    std::string userFile(const std::string& name, uid_t user = kRoot) const {
        return UserFolders::folderOf(settings_.stateFolder, user) + "/" + name;
    }
    // `user`'s own folder in the engine's, made ahead of a start as the engine makes it.
    std::string makeUserFolder(uid_t user = kRoot) const {
        const std::string own = UserFolders::folderOf(settings_.stateFolder, user);
        createStateFolder(settings_.stateFolder);
        createStateFolder(own);
        return own;
    }
    // Writes a file of `user`'s own folder ahead of a start.
    void writeUserFile(const std::string& name, std::string_view contents, uid_t user = kRoot) const {
        platform::writeFileAtomically(makeUserFolder(user) + "/" + name, contents, 0600);
    }

    // Built on first use, from the settings as they are then.
    Provider& provider() {
        if (!provider_) {
            ProviderParts parts{io_->get_executor(), blocking.get_executor(), queue, source_ ? *source_ : flows, log, clock,
                                [this] { return uptime.load(); }, [this] { return sinceBoot.load(); },
                                providerMonitor_, processes_, physical, resolver,
                                scopedRoute, upstream, sessionUpstream, sniffWait};
            provider_ = Provider::create(std::move(parts), settings_);
        }
        return *provider_;
    }
    std::shared_ptr<Provider> shared() {
        provider();
        return provider_;
    }

    // Stops the provider (if built), lets go of it and waits at most `limit` for everything
    // else to let go too; whether it is freed.
    bool stopAndRelease(std::chrono::milliseconds limit) {
        if (!provider_) return true;
        provider_->stop();
        const std::weak_ptr<Provider> weak = provider_;
        provider_.reset();
        return eventually([&] { return weak.expired(); }, limit);
    }

    // Starts the provider and waits for its completion; the completion's error.
    std::optional<std::string> start() {
        std::promise<std::optional<std::string>> done;
        provider().start([&done](std::optional<std::string> error) { done.set_value(std::move(error)); });
        auto future = done.get_future();
        if (future.wait_for(10s) != std::future_status::ready) return std::string("start did not complete");
        return future.get();
    }

    // One message of `user` (root, as vorlanectl run by root) and its reply document (or "(no
    // data)").
    std::string message(const std::string& request, uid_t user = kRoot) {
        std::promise<std::optional<std::string>> done;
        provider().handleAppMessage(request, user,
                                    [&done](std::optional<std::string> reply) { done.set_value(std::move(reply)); });
        auto future = done.get_future();
        if (future.wait_for(60s) != std::future_status::ready) return "(no reply)";
        return future.get().value_or("(no data)");
    }
    EngineReply send(const EngineRequest& request, uid_t user = kRoot) {
        return EngineReply::decode(message(request.encode(), user));
    }
    EngineStatus status(uid_t user = kRoot) { return provider().status(user); }
    // Root's routing: their sessions and route events.
    ServedUser& root() { return provider().routingOf(kRoot); }

    testkit::TemporaryFolder folder;
    testkit::RecordingLogger log;
    SteppingClock clock{kStart};
    std::atomic<double> uptime{1000};
    std::atomic<double> sinceBoot{1000};
    ManualQueue queue;
    testkit::ScriptedMonitor pathMonitor;
    testkit::ScriptedMonitor physicalMonitor;
    testkit::FixedDNS dns;
    testkit::CountingRouting routing;
    PhysicalNetwork physical{physicalMonitor, dns, clock, testkit::loopbackFallbacks()};
    DirectResolver resolver;
    ScopedRoute scopedRoute{routing, clock};
    UpstreamConnector upstream{resolver, physical, scopedRoute, {}};
    asio::thread_pool blocking{2};
    // How sessions connect upstream (empty: `upstream`) and the sniffing wait (empty: 4 s).
    UpstreamConnect sessionUpstream;
    SniffRelay::StartWait sniffWait;

private:
    std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_->get_executor()};
    std::vector<std::thread> threads_;
    const platform::ProcessTable& processes_;
    platform::PathMonitor& providerMonitor_;
    FlowSource* source_;
    ProviderSettings settings_;
    std::shared_ptr<Provider> provider_;

public:
    ScriptedFlowSource flows{io_->get_executor()};
};

}  // namespace vorlane::testsupport
