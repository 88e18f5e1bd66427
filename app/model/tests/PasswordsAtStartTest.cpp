// The proxies' passwords are read from the keyring away from the GUI thread at start: the model
// is made and started while the keyring has not answered, nothing reaches the engine without
// the passwords, the earlier product's password is moved over on the keyring's thread, and a
// password the user changed meanwhile stays as the user left it.
#include <condition_variable>
#include <mutex>

#include <QTest>
#include <QTimer>

#include "app/model/tests/EditingFixture.h"
#include "app/services/WorkerThread.h"
#include "engine/model/Brand.h"

namespace vorlane::testing {
namespace {

using RequestKind = FakeEngineClient::Request::Kind;

class PasswordsAtStartTest : public EditingFixture {
public:
    void SetUp() override {
        EditingFixture::SetUp();
        ProxyCredentialStore(harness.secrets).save("berlin-pw", p1);
        // Kept by the earlier product only: moved over when read.
        ProxyCredentialStore(harness.secrets, std::string(Brand::legacyAppID) + ".proxy-passwords", std::nullopt)
            .save("tokyo-pw", p2);
    }

    // The secrets the engine was last sent.
    std::map<std::string, std::string> lastSecrets() const {
        for (auto it = harness.engine->requests.rbegin(); it != harness.engine->requests.rend(); ++it) {
            if (it->kind == RequestKind::apply) return it->state->secrets;
        }
        return {};
    }
    std::optional<std::string> storedNow(const ProxyProfile& proxy) {
        return ProxyCredentialStore(harness.secrets, ProxyCredentialStore(harness.secrets).service(), std::nullopt)
            .password(proxy);
    }
};

TEST_F(PasswordsAtStartTest, NothingReachesTheEngineBeforeThePasswordsAndTheyArriveWhole) {
    HeldWork keyring;  // the keyring has not answered until the test runs what waits for it
    harness.secretWrites = &keyring;
    model = harness.make();
    model->start();
    harness.engine->say(EngineAvailability::Kind::running);
    EXPECT_TRUE(model->passwords().empty());
    EXPECT_FALSE(model->proxies().passwordsRead());

    // Pushes and a proxy check wait for the passwords.
    harness.scheduler.advance(1.0);
    model->proxies().checkProxy(p1.id);
    harness.scheduler.advance(1.0);
    EXPECT_EQ(harness.engine->count(RequestKind::apply), 0u);
    EXPECT_EQ(harness.engine->count(RequestKind::check), 0u);
    EXPECT_FALSE(storedNow(p2)) << "the earlier product's password is moved over on the keyring's thread";

    keyring.runAll();
    EXPECT_TRUE(model->proxies().passwordsRead());
    EXPECT_EQ(model->passwords(), (std::map<Uuid, std::string>{{p1.id, "berlin-pw"}, {p2.id, "tokyo-pw"}}));
    EXPECT_EQ(storedNow(p2), "tokyo-pw");
    harness.scheduler.advance(1.0);
    ASSERT_GE(harness.engine->count(RequestKind::apply), 1u);
    EXPECT_EQ(lastSecrets(), (std::map<std::string, std::string>{{p1.id.text(), "berlin-pw"}, {p2.id.text(), "tokyo-pw"}}));
    answerPushes();
    EXPECT_EQ(harness.engine->count(RequestKind::check), 1u) << "the check asked for meanwhile follows";
}

TEST_F(PasswordsAtStartTest, WhatTheUserChangesMeanwhileStaysAsTheUserLeftIt) {
    HeldWork keyring;
    harness.secretWrites = &keyring;
    model = harness.make();
    auto moved = p1;
    moved.port = 1081;  // edited to another server: the password read was bound to the old one
    model->proxies().updateProxy(moved, "");
    model->proxies().updateProxy(p2, "typed");
    keyring.runAll();
    EXPECT_EQ(model->passwords(), (std::map<Uuid, std::string>{{p2.id, "typed"}}));
    EXPECT_EQ(storedNow(p2), "typed") << "the user's write follows the start's read and its move";
    EXPECT_FALSE(storedNow(moved));
}

TEST_F(PasswordsAtStartTest, AKeyringErrorLeavesThePushesFree) {
    HeldWork keyring;
    harness.secretWrites = &keyring;
    harness.secrets.failWith = -2;
    model = harness.make();
    keyring.runAll();
    // The read alone says that no keyring answers: a missing password's cause is known from it.
    EXPECT_TRUE(model->keyringUnavailable());
    model->start();
    keyring.runAll();
    EXPECT_TRUE(model->keyringUnavailable());
    EXPECT_TRUE(model->proxies().passwordsRead());
    EXPECT_TRUE(model->passwords().empty());
    harness.engine->say(EngineAvailability::Kind::running);
    harness.scheduler.advance(1.0);
    EXPECT_EQ(harness.engine->count(RequestKind::apply), 1u);
}

// A keyring that answers only once the test lets it.
class HangingSecrets final : public SecretItems {
public:
    explicit HangingSecrets(SecretItems& inner) : inner_(inner) {}
    Found find(std::string_view service, std::string_view account) override {
        {
            std::unique_lock guard(lock_);
            // Bounded only so that a fault ends the test instead of hanging it.
            if (!changed_.wait_for(guard, std::chrono::seconds(60), [this] { return open_; })) gaveUp_ = true;
        }
        return inner_.find(service, account);
    }
    int update(std::string_view s, std::string_view a, std::string_view secret) override { return inner_.update(s, a, secret); }
    int add(std::string_view s, std::string_view a, std::string_view secret, std::string_view label) override {
        return inner_.add(s, a, secret, label);
    }
    int remove(std::string_view s, std::string_view a) override { return inner_.remove(s, a); }
    int removeAll(std::string_view s) override { return inner_.removeAll(s); }

    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Whether a lookup ran out of patience before the test let the keyring answer.
    bool gaveUp() {
        std::lock_guard guard(lock_);
        return gaveUp_;
    }

private:
    SecretItems& inner_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    bool gaveUp_ = false;
};

TEST_F(PasswordsAtStartTest, TheGuiThreadKeepsTurningWhileTheKeyringHangs) {
    HangingSecrets hanging(harness.secrets);
    WorkerThread keyring("keyring", WorkerThread::AtEnd::finishWaiting);
    harness.keyring = &hanging;
    harness.secretWrites = &keyring;
    model.reset();
    auto waiting = harness.make();
    waiting->start();
    EXPECT_FALSE(hanging.gaveUp()) << "made and started without waiting for the keyring";
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    EXPECT_TRUE(QTest::qWaitFor([&turned] { return turned; }));
    EXPECT_FALSE(waiting->proxies().passwordsRead());

    hanging.open();
    ASSERT_TRUE(QTest::qWaitFor([&waiting] { return waiting->proxies().passwordsRead(); }, 60000));
    EXPECT_EQ(waiting->passwords(), (std::map<Uuid, std::string>{{p1.id, "berlin-pw"}, {p2.id, "tokyo-pw"}}));
    EXPECT_FALSE(hanging.gaveUp());
    waiting.reset();
}

}  // namespace
}  // namespace vorlane::testing
