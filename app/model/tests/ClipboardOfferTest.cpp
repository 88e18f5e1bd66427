// The clipboard offer of a copied proxy line: what is offered, what is left alone, the offer's
// text without the password, and adopting or dismissing it.
#include <QSignalSpy>

#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

class ClipboardOfferTest : public EditingFixture {
public:
    void copy(const std::string& text) { harness.clipboard.setText(text); }
    std::optional<std::string> offered() const {
        const auto& found = model->clipboardProxy();
        if (!found) return std::nullopt;
        return ClipboardOffer::offerLine(*found);
    }
};

TEST_F(ClipboardOfferTest, WhatIsOffered) {
    // The profile holds de.example.net:1080 and jp.example.net:1080, both without a login.
    const struct {
        const char* name;
        std::string copied;
        std::optional<std::string> offer;
    } cases[] = {
        {"a proxy already in the profile", "de.example.net:1080", std::nullopt},
        {"the same host and port with a login", "de.example.net:1080:ann:secret", "de.example.net:1080 · ann"},
        {"two new lines: the first", "a.example.net:1080:ann:pw1\nb.example.net:1080:bob:pw2", "a.example.net:1080 · ann"},
        {"a known line, then a new one", "jp.example.net:1080\nc.example.net:8080:carl:pw", "c.example.net:8080 · carl"},
        {"host and port without a scheme", "d.example.net:3128", std::nullopt},
        {"host and port with a scheme", "http://d.example.net:3128", "d.example.net:3128"},
        // A bare host and port counts once the text holds "://" anywhere.
        {"a scheme anywhere in the text", "see socks5://e.example.net:1080 for details\ne.example.net:1080",
         "e.example.net:1080"},
        {"no proxy at all", "Dear customer, thank you", std::nullopt},
        {"3999 characters", "f.example.net:1080:fay:pw\n" + std::string(3999 - 26, 'x'), "f.example.net:1080 · fay"},
        {"4000 characters", "g.example.net:1080:gus:pw\n" + std::string(4000 - 26, 'x'), std::nullopt},
        {"4000 characters in 2000 letters of two bytes", "h.example.net:1080:hal:pw\n" + [] {
             std::string many;
             for (int i = 0; i < 1986; ++i) many += "é";
             return many;
         }(), "h.example.net:1080 · hal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->clipboardProxy.set(std::nullopt);
        copy(c.copied);
        model->clipboardOffer().checkClipboard();
        EXPECT_EQ(offered(), c.offer);
        if (model->clipboardProxy()) {
            EXPECT_EQ(offered()->find("pw"), std::string::npos) << "never the password";
        }
    }
}

TEST(ClipboardOfferLine, HostPortAndLoginOnly) {
    EXPECT_EQ(ClipboardOffer::offerLine({ProxyKind::socks5, "a.example", 1080, "", "pw"}), "a.example:1080");
    EXPECT_EQ(ClipboardOffer::offerLine({ProxyKind::http, "a.example", 8080, "ann", "pw"}), "a.example:8080 · ann");
    EXPECT_EQ(ClipboardOffer::offerLine({ProxyKind::socks5, "2001:db8::1", 1080, "ann", "pw"}), "[2001:db8::1]:1080 · ann");
}

TEST_F(ClipboardOfferTest, TheOfferOverTime) {
    // Copied before the app started: the first look offers it.
    copy("a.example.net:1080:ann:secret");
    model = harness.make();
    model->profile.set(RoutingProfile{{p1}, {}, {}, {}});
    QSignalSpy offers(model.get(), &AppModel::clipboardProxyChanged);
    model->clipboardOffer().checkClipboard();
    EXPECT_EQ(offered(), "a.example.net:1080 · ann");
    EXPECT_EQ(model->clipboardProxy()->password, "secret");

    // Unrelated text leaves the offer; an unchanged clipboard is not read again.
    copy("meeting at 10:30");
    model->clipboardOffer().checkClipboard();
    EXPECT_EQ(offered(), "a.example.net:1080 · ann");
    harness.clipboard.content = "b.example.net:1080:bob:pw";  // changed without a change count
    model->clipboardOffer().checkClipboard();
    EXPECT_EQ(offered(), "a.example.net:1080 · ann");

    // A newer line replaces the offer; dismissed, it comes back only with a new copy.
    copy("b.example.net:1080:bob:pw");
    model->clipboardOffer().checkClipboard();
    EXPECT_EQ(offered(), "b.example.net:1080 · bob");
    model->clipboardOffer().dismiss();
    model->clipboardOffer().checkClipboard();
    EXPECT_FALSE(offered());
    copy("b.example.net:1080:bob:pw");
    model->clipboardOffer().checkClipboard();
    EXPECT_EQ(offered(), "b.example.net:1080 · bob");
    EXPECT_EQ(offers.count(), 4);
}

TEST_F(ClipboardOfferTest, AdoptingAddsAndChecksTheProxy) {
    model->clipboardOffer().adoptClipboardProxy();  // nothing offered: nothing happens
    EXPECT_EQ(model->profile().proxies.size(), 2u);

    copy("socks5://ann:secret@new.example.net:1080");
    model->clipboardOffer().checkClipboard();
    model->clipboardOffer().adoptClipboardProxy();
    EXPECT_FALSE(model->clipboardProxy());
    ASSERT_EQ(model->profile().proxies.size(), 3u);
    const auto added = model->profile().proxies.back();
    EXPECT_EQ(added.host, "new.example.net");
    EXPECT_EQ(added.username, "ann");
    EXPECT_EQ(model->proxies().password(added.id), "secret");
    EXPECT_EQ(model->selectedProxy(), added.id);
    EXPECT_EQ(model->notice(), "Proxy added. Checking what services see…");
    harness.scheduler.advance(0.1);
    answerPushes();
    ASSERT_TRUE(harness.engine->waiting(FakeEngineClient::Request::Kind::check));
    for (const auto& request : harness.engine->requests) {
        if (request.kind == FakeEngineClient::Request::Kind::check) {
            EXPECT_EQ(request.proxyID, added.id);
        }
    }

    // The same line again, while the profile holds it: not offered; adopting an offer that
    // adds nothing shows no notice and checks nothing.
    copy("socks5://ann:secret@new.example.net:1080");
    model->clipboardOffer().checkClipboard();
    EXPECT_FALSE(model->clipboardProxy());
    model->notice.set(std::nullopt);
    model->clipboardProxy.set(ProxyImport{ProxyKind::socks5, "new.example.net", 1080, "ann", "secret"});
    const auto checks = harness.engine->count(FakeEngineClient::Request::Kind::check);
    model->clipboardOffer().adoptClipboardProxy();
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(harness.engine->count(FakeEngineClient::Request::Kind::check), checks);
    EXPECT_FALSE(model->clipboardProxy());
}

}  // namespace
}  // namespace vorlane::testing
