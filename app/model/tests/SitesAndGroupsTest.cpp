// The site sheet: reading pasted text, the refusals in their order, new sites and groups, the
// 5,000-site limit, and editing a group so that its members keep their ids.
#include "app/model/tests/EditingFixture.h"
#include "app/services/Texts.h"

namespace vorlane::testing {
namespace {

using Names = std::vector<std::string>;

TEST(SiteDraftTest, Parse) {
    const struct {
        const char* text;
        bool zones;
        Names domains, rejected;
    } cases[] = {
        {"", false, {}, {}},
        {" ,;\r\n\t", false, {}, {}},
        {"a.com\r\nb.com,c.com;d.com e.com\tf.com", false, {"a.com", "b.com", "c.com", "d.com", "e.com", "f.com"}, {}},
        {"www.Example.com example.COM https://example.com/x", false, {"example.com"}, {}},
        {"de .de *.fr", false, {"de", "fr"}, {"de"}},  // a leading dot or "*." makes a zone
        {"de", false, {}, {"de"}},
        {"de", true, {"de"}, {}},
        {"bücher.de\xE2\x80\xA8x y", false, {"xn--bcher-kva.de"}, {"x y"}},  // U+2028 separates
        // Words in a row on a line are one entry; a line break, "," or ";" ends it.
        {"not a domain\nnor\tthis, one;two", false, {}, {"not a domain", "nor this", "one", "two"}},
        {"bad..name good.org bad..name", false, {"good.org"}, {"bad..name", "bad..name"}},
    };
    for (const auto& c : cases) {
        const auto parsed = SiteDraft::parse(c.text, c.zones);
        EXPECT_EQ(parsed.domains, c.domains) << c.text;
        EXPECT_EQ(parsed.rejected, c.rejected) << c.text;
    }
    EXPECT_EQ(defaultGroupName({"a.com", "b.com", "c.com"}, false), "a.com and 2 more");
    EXPECT_EQ(defaultGroupName({"de", "fr", "it", "es", "nl", "be"}, true), ".de .fr .it .es +2");
    EXPECT_EQ(defaultGroupName({}, false), "");
    EXPECT_EQ(siteDraftKindFromRawValue("several"), SiteDraft::Kind::several);
    EXPECT_FALSE(siteDraftKindFromRawValue("Several"));
}

class SitesTest : public EditingFixture {
public:
    std::optional<std::string> add(SiteDraft::Kind kind, const std::string& text, AppMode mode = AppMode::proxy,
                                   std::optional<Uuid> proxyID = std::nullopt, const std::string& name = "") {
        return model->sites().addSites(SiteDraft{kind, text, name, mode, proxyID}, std::nullopt);
    }
};

TEST_F(SitesTest, RefusalsInTheirOrder) {
    using DraftKind = SiteDraft::Kind;
    const struct {
        DraftKind kind;
        const char* text;
        std::string message;
    } cases[] = {
        {DraftKind::one, "bad..1 a.com b c d e f g", "Not a domain: " + localizedList({"bad..1", "b c d e f g"})},
        {DraftKind::one, "a b\nc\nd\ne\nf\ng", "Not a domain: " + localizedList({"a b", "c", "d", "e", "f"})},
        {DraftKind::zones, "  ", "Enter a zone, for example .de"},
        {DraftKind::several, "\n", "Enter a domain, for example wikipedia.org"},
        {DraftKind::one, "a.com b.com", "One site here. For several, choose Several"},
        {DraftKind::one, "www.news.example", "news.example is already in the list"},
        {DraftKind::several, "news.example video.example", "All of these are already in the list"},
    };
    const auto before = model->profile();
    for (const auto& c : cases) {
        EXPECT_EQ(add(c.kind, c.text), c.message) << c.text;
        EXPECT_EQ(model->profile(), before);
        EXPECT_FALSE(model->notice());
    }
}

TEST_F(SitesTest, OneSiteAndAGroup) {
    EXPECT_FALSE(add(SiteDraft::Kind::one, "https://www.Fresh.example/page", AppMode::proxy, p2.id));
    const auto& made = model->profile().sites.back();
    EXPECT_EQ(made.domain, "fresh.example");
    EXPECT_EQ(made.proxyID, p2.id);
    EXPECT_EQ(model->selectedRoute(), made.id);
    EXPECT_EQ(model->section(), HubSection::overview);
    EXPECT_EQ(newJournal().back().second, "Route: through Tokyo");
    EXPECT_TRUE(harness.sounds.played.empty());

    // Three sites, one of them in another group: a group of two and a notice that names it.
    EXPECT_FALSE(add(SiteDraft::Kind::several, "a.example b.example video.example", AppMode::blocked, p1.id, "  "));
    const auto& group2 = model->profile().groups.back();
    EXPECT_EQ(group2.name, "a.example and 1 more");
    EXPECT_EQ(group2.mode, AppMode::blocked);
    EXPECT_FALSE(group2.proxyID);
    EXPECT_EQ(model->profile().sitesOfGroup(group2.id).size(), 2u);
    EXPECT_EQ(model->selectedRoute(), group2.id);
    EXPECT_EQ(*model->notice(),
              "Pinned. Connections already open outside Vorlane keep their old path until they reconnect. Relaunch your "
              "browser to be sure. Already in the list, left as they were: video.example is in Streaming");
    EXPECT_EQ(newJournal().back().second, "Route: no network");  // the proxy of the sheet is named only in proxy mode
}

TEST_F(SitesTest, ProxyChoicesThatAreGone) {
    // A proxy deleted meanwhile: the first proxy instead.
    EXPECT_FALSE(add(SiteDraft::Kind::one, "one.example", AppMode::proxy, Uuid::random()));
    EXPECT_EQ(model->profile().sites.back().proxyID, p1.id);
    // No proxies at all: direct rules that wait for the first proxy, without a question.
    model->profile.mutate([](RoutingProfile& p) { p.proxies.clear(); });
    settle();
    EXPECT_FALSE(add(SiteDraft::Kind::several, "two.example three.example"));
    EXPECT_TRUE(harness.prompts->asked.empty());
    const auto& sites = model->profile().sites;
    EXPECT_EQ(model->edits().awaitingProxy(), (std::set<Uuid>{sites[sites.size() - 2].id, sites.back().id}));
    EXPECT_EQ(sites.back().mode, AppMode::direct);
    // Direct by choice is asked about; declining leaves no trace.
    harness.prompts->answer = false;
    const auto before = model->profile();
    EXPECT_FALSE(add(SiteDraft::Kind::one, "four.example", AppMode::direct));
    EXPECT_EQ(harness.prompts->asked, Names{"switchNetwork four.example"});
    EXPECT_EQ(model->profile(), before);
}

TEST_F(SitesTest, TheSiteLimit) {
    // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
    // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
    // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    model->profile.mutate([](RoutingProfile& p) {
        while (p.sites.size() < 4999) p.sites.push_back(site("s" + std::to_string(p.sites.size()) + ".example", AppMode::direct));
    });
#pragma GCC diagnostic pop
    EXPECT_EQ(add(SiteDraft::Kind::several, "x.example y.example", AppMode::blocked), "Too many sites: up to 5000 in all");
    EXPECT_FALSE(add(SiteDraft::Kind::one, "x.example", AppMode::blocked));
    EXPECT_EQ(model->profile().sites.size(), 5000u);
}

TEST_F(SitesTest, EditingAGroupKeepsItsMembers) {
    const auto streaming = model->list().group(group.id).value();
    const SiteDraft draft = model->sites().draft(streaming);
    EXPECT_EQ(draft.kind, SiteDraft::Kind::several);
    EXPECT_EQ(draft.text, "video.example\nmusic.example");
    EXPECT_FALSE(model->sites().addSites(draft, group.id));  // unchanged
    EXPECT_EQ(model->profile().sitesOfGroup(group.id),
              (std::vector<SiteRule>{model->list().site(video.id).value(), model->list().site(music.id).value()}));
    EXPECT_FALSE(model->notice());

    // One line out, one new, one pinned elsewhere; the name cleared.
    auto edited = draft;
    edited.text = "video.example\nnews.example\npodcasts.example";
    edited.name = "";
    EXPECT_FALSE(model->sites().addSites(edited, group.id));
    const auto members = model->profile().sitesOfGroup(group.id);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].id, video.id);
    EXPECT_EQ(members[1].domain, "podcasts.example");
    EXPECT_EQ(members[1].proxyID, p2.id);
    EXPECT_EQ(model->profile().sites.back().domain, "podcasts.example");
    EXPECT_EQ(model->list().group(group.id)->name, "video.example and 1 more");
    EXPECT_EQ(*model->notice(), "Already in the list, left as they were: news.example is pinned on its own");
    EXPECT_EQ(model->list().site(news.id)->groupID, std::nullopt);

    edited.text = "news.example";
    EXPECT_EQ(model->sites().addSites(edited, group.id), "A group needs at least one site. To remove it, use Remove from Vorlane");
    // A group removed meanwhile: nothing changes, nothing is said.
    model->removal().removeItems({group.id});
    const auto before = model->profile();
    EXPECT_FALSE(model->sites().addSites(draft, group.id));
    EXPECT_EQ(model->profile(), before);

    // Zones read back with their dots.
    EXPECT_FALSE(add(SiteDraft::Kind::zones, "de fr"));
    const auto zones = model->sites().draft(model->profile().groups.back());
    EXPECT_EQ(zones.kind, SiteDraft::Kind::zones);
    EXPECT_EQ(zones.text, ".de\n.fr");
}

TEST_F(SitesTest, TheLimitWhenEditingAGroup) {
    // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
    // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
    // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    model->profile.mutate([](RoutingProfile& p) {
        while (p.sites.size() < 4997) p.sites.push_back(site("s" + std::to_string(p.sites.size()) + ".example", AppMode::direct));
    });
#pragma GCC diagnostic pop
    // 4,995 sites outside the group.
    auto draft = model->sites().draft(model->list().group(group.id).value());
    draft.text = "a.example b.example c.example d.example e.example f.example";
    EXPECT_EQ(model->sites().addSites(draft, group.id), "Too many sites: up to 5000 in all");
    draft.text = "a.example b.example c.example d.example e.example";
    EXPECT_FALSE(model->sites().addSites(draft, group.id));
}

}  // namespace
}  // namespace vorlane::testing
