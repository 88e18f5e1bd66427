// The proxy form's draft (validation, conversion, the paste rule into Server), what the add
// sheet would add, and the model's add and save operations behind the two sheets.
#include <QSignalSpy>

#include "app/model/proxies/AddProxyForm.h"
#include "app/model/proxies/ProxyDraft.h"
#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

ProxyDraft draftOf(std::string host, std::string port, std::string username = {}, std::string password = {}) {
    ProxyDraft draft;
    draft.host = std::move(host);
    draft.port = std::move(port);
    draft.username = std::move(username);
    draft.password = std::move(password);
    return draft;
}

TEST(ProxyDraftTest, TheFirstFailingCheckSpeaks) {
    const std::string address = "Address must not contain spaces or colons";
    const std::string port = "Port must be 1-65535";
    const std::string bytes = "Login or password is longer than 255 bytes";
    const std::string login = "A password requires a login";
    std::string twoByte;
    for (int i = 0; i < 128; ++i) twoByte += "\xD0\x96";  // 128 x U+0416: 256 bytes
    const struct {
        const char* what;
        ProxyDraft draft;
        std::optional<std::string> error;
    } cases[] = {
        {"nothing at all", draftOf("", ""), "Enter the server address"},
        {"spaces and tabs only, whatever the port", draftOf(" \t ", "abc"), "Enter the server address"},
        {"a leading space", draftOf(" host.example", "1080"), address},
        {"a colon and a port", draftOf("host.example:1080", "1080"), address},
        {"a line break at the end", draftOf("host.example\n", "1080"), address},
        {"a no-break space inside", draftOf("host\u00A0example", "1080"), address},
        {"a bare IPv6 address", draftOf("2001:db8::1", "1080"), std::nullopt},
        {"an IPv6 address in brackets", draftOf("[2001:db8::1]", "1080"), address},
        {"a scoped IPv6 address", draftOf("fe80::1%eth0", "1080"), address},
        {"colons that are no address", draftOf("2001:db8::zz", "1080"), address},
        {"port 1080", draftOf("h.example", "1080"), std::nullopt},
        {"leading zeros", draftOf("h.example", "01080"), std::nullopt},
        {"a plus sign", draftOf("h.example", "+1080"), std::nullopt},
        {"65535", draftOf("h.example", "65535"), std::nullopt},
        {"0", draftOf("h.example", "0"), port},
        {"minus zero", draftOf("h.example", "-0"), port},
        {"65536", draftOf("h.example", "65536"), port},
        {"a space before", draftOf("h.example", " 1080"), port},
        {"a space after", draftOf("h.example", "1080 "), port},
        {"a space between", draftOf("h.example", "10 80"), port},
        {"exponent", draftOf("h.example", "1e3"), port},
        {"two plus signs", draftOf("h.example", "++1080"), port},
        {"empty", draftOf("h.example", ""), port},
        {"a login of 255 bytes", draftOf("h.example", "1080", std::string(255, 'a')), std::nullopt},
        {"a login of 256 bytes", draftOf("h.example", "1080", std::string(256, 'a')), bytes},
        {"a login of 128 two-byte characters", draftOf("h.example", "1080", twoByte), bytes},
        {"a password of 256 bytes", draftOf("h.example", "1080", "u", std::string(256, 'p')), bytes},
        {"a password of 255 bytes", draftOf("h.example", "1080", "u", std::string(255, 'p')), std::nullopt},
        {"too long before a missing login", draftOf("h.example", "1080", "", std::string(256, 'p')), bytes},
        {"a password without a login", draftOf("h.example", "1080", "", "secret"), login},
        {"a login of one space", draftOf("h.example", "1080", " ", "secret"), std::nullopt},
        {"a login with an empty password", draftOf("h.example", "1080", "user", ""), std::nullopt},
        {"the host fails before the port", draftOf("a b", "0"), address},
        {"the port fails before the login", draftOf("h.example", "0", "", "secret"), port},
    };
    for (const auto& c : cases) EXPECT_EQ(c.draft.validationError(), c.error) << c.what;
}

TEST(ProxyDraftTest, AValidDraftBecomesAProfileAndAStoredProxyComesBack) {
    const Uuid id = Uuid::random();
    ProxyDraft draft = draftOf("h.example", "01080", " user ", "pw");
    draft.name = "  Berlin\t";
    draft.kind = ProxyKind::http;
    EXPECT_EQ(draft.profile(id), (ProxyProfile{id, "Berlin", "h.example", 1080, " user ", ProxyKind::http}));
    draft.name = " \t";
    EXPECT_EQ(draft.profile(id)->name, "h.example");
    draft.port = "0";
    EXPECT_EQ(draft.profile(id), std::nullopt);

    for (const auto& stored : {ProxyProfile{id, "Office", "office.example", 443, "me", ProxyKind::socks5},
                               ProxyProfile{id, "v6", "2001:db8::1", 1080, "lab", ProxyKind::http}}) {
        const ProxyDraft back(stored, "secret");
        EXPECT_EQ(back.port, std::to_string(stored.port));
        EXPECT_EQ(back.password, "secret");
        EXPECT_EQ(back.profile(id), stored) << stored.host;
    }
}

TEST(ProxyDraftTest, ServerTextsPutIPv6AddressesInBrackets) {
    EXPECT_EQ(serverText("h.example", 1080), "h.example:1080");
    EXPECT_EQ(serverText("192.0.2.1", 80), "192.0.2.1:80");
    EXPECT_EQ(serverText("2001:db8::1", 1080), "[2001:db8::1]:1080");
}

TEST(ProxyDraftTest, ALineTypedIntoServerFillsTheForm) {
    struct Result {
        std::string name, host, port, username, password;
        ProxyKind kind;
        bool taken;
    };
    struct Case {
        const char* what;
        std::string name;  // typed before
        ProxyKind kind;    // chosen before
        std::string typed;
        Result expected;
    };
    const Case cases[] = {
        {"host:port:login:password into an empty form", "", ProxyKind::socks5, "de.example.net:1080:alice:s3cret",
         {"de.example.net", "de.example.net", "1080", "alice", "s3cret", ProxyKind::socks5, true}},
        {"the type follows the scheme", "", ProxyKind::socks5, "http://bob:pw@Proxy.Example:8080",
         {"proxy.example", "proxy.example", "8080", "bob", "pw", ProxyKind::http, true}},
        {"a line without a scheme keeps the chosen type", "", ProxyKind::http, "alice:pw@h.example:3128",
         {"h.example", "h.example", "3128", "alice", "pw", ProxyKind::http, true}},
        {"a name the user typed stays", "Office", ProxyKind::socks5, "alice:pw@h.example:1080",
         {"Office", "h.example", "1080", "alice", "pw", ProxyKind::socks5, true}},
        {"the default name is replaced", "New proxy", ProxyKind::socks5, "h.example:1080",
         {"h.example", "h.example", "1080", "", "", ProxyKind::socks5, true}},
        {"a host with a colon and a digit counts already", "", ProxyKind::socks5, "h.example:1",
         {"h.example", "h.example", "1", "", "", ProxyKind::socks5, true}},
        {"one label and a colon is no line", "", ProxyKind::socks5, "localhost:",
         {"", "localhost:", "", "", "", ProxyKind::socks5, false}},
        {"an unknown scheme is no line", "", ProxyKind::socks5, "https://h.example:443",
         {"", "https://h.example:443", "", "", "", ProxyKind::socks5, false}},
        {"a plain host stops at once", "", ProxyKind::socks5, "h.example",
         {"", "h.example", "", "", "", ProxyKind::socks5, false}},
        {"IPv6 in brackets gives the bare address, which stays valid", "", ProxyKind::socks5,
         "login:pass@[2001:db8::1]:1080", {"2001:db8::1", "2001:db8::1", "1080", "login", "pass", ProxyKind::socks5, true}},
        {"a bare IPv6 address typed stays as it is", "", ProxyKind::socks5, "2001:db8::1",
         {"", "2001:db8::1", "", "", "", ProxyKind::socks5, false}},
    };
    for (const auto& c : cases) {
        ProxyDraft draft;
        draft.name = c.name;
        draft.kind = c.kind;
        const bool taken = draft.setHost(c.typed);
        const Result got{draft.name, draft.host, draft.port, draft.username, draft.password, draft.kind, taken};
        EXPECT_EQ(got.taken, c.expected.taken) << c.what;
        EXPECT_EQ(got.name, c.expected.name) << c.what;
        EXPECT_EQ(got.host, c.expected.host) << c.what;
        EXPECT_EQ(got.port, c.expected.port) << c.what;
        EXPECT_EQ(got.username, c.expected.username) << c.what;
        EXPECT_EQ(got.password, c.expected.password) << c.what;
        EXPECT_EQ(got.kind, c.expected.kind) << c.what;
    }
    // A pasted line without a password clears one typed before; the IPv6 draft is valid.
    ProxyDraft typed = draftOf("", "", "old", "typed");
    typed.setHost("alice@h.example:1080");
    EXPECT_EQ(typed.password, "");
    ProxyDraft v6;
    v6.setHost("login:pass@[2001:db8::1]:1080");
    EXPECT_EQ(v6.validationError(), std::nullopt);
}

TEST(AddProxyFormTest, WhatTheSheetWouldAdd) {
    AddProxyForm form;
    EXPECT_EQ(form.draft.port, "1080");
    EXPECT_EQ(form.draft.kind, ProxyKind::socks5);
    EXPECT_EQ(form.formError(), std::nullopt);  // untouched
    EXPECT_EQ(form.addTitle(), "Add");
    EXPECT_TRUE(form.imports().empty());
    form.draft.host = "H.Example";
    form.draft.port = "";
    EXPECT_EQ(form.formError(), "Port must be 1-65535");
    form.draft.port = "1080";
    form.draft.username = "u";
    EXPECT_EQ(form.imports(), (std::vector<ProxyImport>{{ProxyKind::socks5, "H.Example", 1080, "u", ""}}));

    form.several = true;
    form.text = "a.example:1080\n\n   \t\nnot a proxy\r\nhttps://b.example:443\u2028b.example:1080:u:p\n";
    EXPECT_EQ(form.nonBlankLines(), 4u);
    EXPECT_EQ(form.imports().size(), 2u);
    EXPECT_EQ(form.unrecognized(), "Not recognized: 2");
    EXPECT_EQ(form.addTitle(), "Add 2");
    form.draft.kind = ProxyKind::http;  // the type of lines that name none changes at once
    EXPECT_EQ(form.imports().front().kind, ProxyKind::http);
    form.text = "a.example:1080\na.example:1080";
    EXPECT_EQ(form.unrecognized(), "");
    EXPECT_EQ(form.imports().size(), 2u);  // repeats stay
    form.several = false;
    EXPECT_EQ(form.imports().size(), 1u);  // the form was kept
}

TEST(AddProxyFormTest, TheClipboardIsTakenWithinItsLimit) {
    AddProxyForm form;
    form.prefill("Dear customer, thank you for your order.");
    EXPECT_EQ(form.text, "");
    form.prefill(std::nullopt);
    EXPECT_EQ(form.text, "");
    form.prefill("a.example:1080\nb.example:1080");
    EXPECT_EQ(form.text, "a.example:1080\nb.example:1080");
    EXPECT_FALSE(form.several);  // it still opens on the form

    std::string huge;
    while (huge.size() <= AddProxyForm::kClipboardLimit) huge += "a.example:1080:user:password\n";
    AddProxyForm other;
    other.prefill(huge);
    EXPECT_EQ(other.text, "");  // too much to parse on opening
    other.paste(huge);
    EXPECT_LE(other.text.size(), AddProxyForm::kClipboardLimit);
    EXPECT_TRUE(other.text.ends_with("password\n"));  // whole lines only
    other.paste(std::nullopt);
    EXPECT_FALSE(other.text.empty());  // no text on the clipboard leaves it
    other.paste("prose");
    EXPECT_EQ(other.text, "prose");
}

class ProxySheetsTest : public EditingFixture {};

TEST_F(ProxySheetsTest, AddingFromTheSheetNamesNoticesAndChecks) {
    AddProxyForm one;
    one.draft.name = "  Office ";
    one.draft.host = "Office.Example";
    one.draft.username = "me";
    one.draft.password = "pw";
    EXPECT_EQ(model->proxies().addFromSheet(one), 1u);
    const auto office = model->profile().proxies.back();
    EXPECT_EQ(office.name, "Office");
    EXPECT_EQ(office.host, "Office.Example");  // typed hosts keep their case
    EXPECT_EQ(model->proxies().password(office.id), "pw");
    EXPECT_EQ(model->selectedProxy(), office.id);
    harness.scheduler.advance(1.0);
    EXPECT_EQ(harness.engine->count(FakeEngineClient::Request::Kind::check), 0u);
    answerPushes();
    EXPECT_EQ(harness.engine->count(FakeEngineClient::Request::Kind::check), 1u);

    // The same server again: nothing added, the name stays, one notice.
    one.draft.name = "Other";
    EXPECT_EQ(model->proxies().addFromSheet(one), 0u);
    EXPECT_EQ(model->profile().proxy(office.id)->name, "Office");
    EXPECT_EQ(model->notice(), "Already in the list: 1");

    // Pasted: two new, one known, one repeated; only the new ones are checked, named by host.
    AddProxyForm several;
    several.several = true;
    several.draft.name = "ignored";
    several.text = "de.example.net:1080\nnew.example:1080\nnew.example:1080\nother.example:1080:u:p";
    EXPECT_EQ(model->proxies().addFromSheet(several), 2u);
    EXPECT_EQ(model->notice(), "Already in the list: 2");
    harness.scheduler.advance(1.0);
    answerPushes();
    std::vector<Uuid> checked;
    for (const auto& request : harness.engine->requests) {
        if (request.kind == FakeEngineClient::Request::Kind::check) checked.push_back(*request.proxyID);
    }
    const auto& proxies = model->profile().proxies;
    ASSERT_EQ(proxies.size(), 5u);
    EXPECT_EQ(proxies[3].name, "new.example");
    EXPECT_EQ(checked, (std::vector<Uuid>{office.id, proxies[3].id, proxies[4].id}));
}

TEST_F(ProxySheetsTest, SavingAnEditKeepsThePlaceAndTheIdentifier) {
    auto withLogin = p2;
    withLogin.username = "tok";
    model->proxies().updateProxy(withLogin, "old");
    model->editingProxy.set(p2.id);
    ProxyDraft draft(withLogin, model->proxies().password(p2.id));
    EXPECT_EQ(draft.password, "old");
    draft.password = "new";
    QSignalSpy saves(model.get(), &AppModel::profileChanged);
    model->proxies().saveEdit(p2.id, draft);
    EXPECT_EQ(model->proxies().password(p2.id), "new");
    EXPECT_EQ(model->profile().proxies[1], withLogin);  // only the password changed
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(model->editingProxy(), std::nullopt);

    // A proxy pasted with an IPv6 address can be renamed.
    const auto added = model->proxies().addProxies({*ProxyImport::parse("login:pass@[2001:db8::1]:1080", ProxyKind::socks5)});
    ASSERT_EQ(added, 1u);
    const auto v6 = model->profile().proxies.back();
    ProxyDraft rename(v6, model->proxies().password(v6.id));
    rename.name = "Lab";
    model->proxies().saveEdit(v6.id, rename);
    EXPECT_EQ(model->profile().proxy(v6.id)->name, "Lab");
    EXPECT_EQ(model->proxies().password(v6.id), "pass");

    ProxyDraft broken(p1, "");
    broken.host = "";
    model->editingProxy.set(p1.id);
    model->proxies().saveEdit(p1.id, broken);
    EXPECT_EQ(model->profile().proxy(p1.id), p1);
    EXPECT_EQ(model->editingProxy(), std::nullopt);
}

TEST_F(ProxySheetsTest, ALoginAloneReachesTheEngineWithoutASecret) {
    AddProxyForm form;
    form.draft.host = "login-only.example";
    form.draft.username = "alice";
    ASSERT_EQ(model->proxies().addFromSheet(form), 1u);
    const auto proxy = model->profile().proxies.back();
    EXPECT_FALSE(model->passwords().contains(proxy.id));
    harness.scheduler.advance(1.0);
    const auto& pushed = harness.engine->requests;
    const auto apply = std::find_if(pushed.rbegin(), pushed.rend(),
                                    [](const auto& r) { return r.kind == FakeEngineClient::Request::Kind::apply; });
    ASSERT_NE(apply, pushed.rend());
    EXPECT_FALSE(apply->state->secrets.contains(proxy.id.text()));
    // The engine logs in with the login and an empty password.
    const auto settings = apply->state->proxySettings(proxy.id);
    ASSERT_TRUE(std::holds_alternative<ProxySettings>(settings));
    EXPECT_EQ(std::get<ProxySettings>(settings).username, "alice");
    EXPECT_EQ(std::get<ProxySettings>(settings).password, "");
}

}  // namespace
}  // namespace vorlane::testing
