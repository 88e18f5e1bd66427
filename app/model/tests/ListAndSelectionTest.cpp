// The list of rules: its lines, the search with hints, clicks with Shift and Ctrl, comments,
// titles and reordering.
#include <QSignalSpy>

#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

class ListTest : public EditingFixture {
protected:
    std::vector<std::string> visible(const std::string& query) {
        model->listQuery.set(query);
        std::vector<std::string> out;
        for (const auto& line : model->list().visibleItems()) {
            std::string name = model->list().itemsTitle({line.item.id()});
            if (line.hint) name += " [" + *line.hint + "]";
            out.push_back(name);
        }
        return out;
    }
};

TEST_F(ListTest, LinesAreAppsThenUngroupedSitesThenGroups) {
    std::vector<Uuid> ids;
    for (const auto& item : model->list().items()) ids.push_back(item.id());
    EXPECT_EQ(ids, (std::vector<Uuid>{browser.id, mail.id, player.id, news.id, shop.id, group.id}));
    EXPECT_EQ(model->list().itemCount(), 6u);
}

TEST_F(ListTest, SearchWithHints) {
    model->list().setNote("for the office", mail.id);
    using NameList = std::vector<std::string>;
    const struct {
        const char* query;
        NameList lines;
    } cases[] = {
        {"   ", {"Browser", "Mail", "Player", "news.example", "bücher.de", "Streaming"}},
        {"\tbrowser  ", {"Browser"}},
        {"PLAYER", {"Player"}},
        {"office", {"Mail"}},                                  // by comment
        {"bücher", {"bücher.de"}},                             // display text
        {"BÜCHER.DE", {"bücher.de"}},
        {"xn--bcher", {"bücher.de"}},                          // stored form
        {"https://www.bücher.de/angebote", {"bücher.de"}},     // typed as an address
        {"video", {"Streaming [video.example]"}},              // a member makes its group match
        {"example", {"news.example", "Streaming [video.example]"}},
        {"stream", {"Streaming"}},                             // by its own name: no hint
        {"nothing-like-it", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(visible(c.query), c.lines) << "query: " << c.query;
}

TEST_F(ListTest, ClickScripts) {
    struct Click {
        int line;  // index in the unfiltered list
        bool shift, ctrl;
    };
    const Uuid ids[] = {browser.id, mail.id, player.id, news.id, shop.id, group.id};
    const struct {
        const char* name;
        const char* query;
        std::vector<Click> clicks;
        std::set<int> selection;
        std::optional<int> shown;
    } cases[] = {
        {"plain click", "", {{2, false, false}}, {2}, 2},
        {"shift range from the anchor", "", {{4, false, false}, {1, true, false}}, {1, 2, 3, 4}, 1},
        {"the anchor stays for the next range", "", {{4, false, false}, {1, true, false}, {5, true, false}}, {4, 5}, 5},
        {"shift from the first line", "", {{1, true, false}}, {0, 1}, 1},
        {"ctrl adds", "", {{1, false, false}, {3, false, true}}, {1, 3}, 3},
        {"ctrl on the only line keeps it", "", {{1, false, false}, {1, false, true}}, {1}, 1},
        {"ctrl removes the shown line: first selected visible is shown", "",
         {{0, false, false}, {2, false, true}, {4, false, true}, {4, false, true}}, {0, 2}, 0},
        {"ctrl removes another line: shown stays", "", {{0, false, false}, {2, false, true}, {0, false, true}}, {2}, 2},
        {"ctrl moves the anchor", "", {{0, false, false}, {3, false, true}, {5, true, false}}, {3, 4, 5}, 5},
        // The anchor (line 0) is hidden by the search: Shift acts as a plain click, Ctrl as Ctrl.
        {"hidden anchor, shift", "example", {{0, false, false}, {3, true, false}}, {3}, 3},
        {"hidden anchor, shift and ctrl", "example", {{0, false, false}, {3, true, true}}, {0, 3}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->listQuery.set("");
        model->list().select(ids[0]);
        for (const auto& click : c.clicks) {
            if (&click == &c.clicks.back()) model->listQuery.set(c.query);
            model->list().select(ids[click.line], {click.shift, click.ctrl});
        }
        std::set<Uuid> expected;
        for (int line : c.selection) expected.insert(ids[line]);
        EXPECT_EQ(model->selection(), expected);
        EXPECT_EQ(model->selectedRoute(), c.shown ? std::optional<Uuid>(ids[*c.shown]) : std::nullopt);
    }
}

TEST_F(ListTest, ClicksWithoutShownLineOrAnchor) {
    model->selectedRoute.set(std::nullopt);
    model->list().select(news.id, {true, false});
    EXPECT_EQ(model->selection(), std::set<Uuid>{news.id});
    EXPECT_EQ(model->list().selectionAnchor(), news.id);
    EXPECT_TRUE(model->list().isSelected(news.id));
    // Setting the shown line from elsewhere collapses the selection.
    model->list().select(player.id, {false, true});
    model->selectedRoute.set(mail.id);
    EXPECT_EQ(model->selection(), std::set<Uuid>{mail.id});
}

TEST_F(ListTest, Comments) {
    QSignalSpy writes(model.get(), &AppModel::notesChanged);
    std::string long1200;
    for (int i = 0; i < 1200; ++i) long1200 += (i % 2 ? "é" : "a");
    model->list().setNote(long1200, news.id);
    const std::string kept = model->list().note(news.id);
    EXPECT_EQ(QString::fromStdString(kept).size(), 1000);
    model->list().setNote("  a comment \n", mail.id);
    model->list().setNote("a comment", mail.id);  // the same text again: not written
    EXPECT_EQ(model->list().note(mail.id), "a comment");
    EXPECT_EQ(writes.count(), 2);
    EXPECT_TRUE(harness.settings.contains("notes"));
    model->list().setNote(" \n\t", mail.id);
    EXPECT_EQ(model->list().note(mail.id), "");
    EXPECT_EQ(writes.count(), 3);
    // Grapheme clusters count as one character each.
    std::string flags;
    for (int i = 0; i < 1001; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // 🇩🇪
    model->list().setNote(flags, player.id);
    EXPECT_EQ(model->list().note(player.id).size(), 1000u * 8);
}

TEST_F(ListTest, Titles) {
    const struct {
        std::vector<Uuid> ids;
        std::string title;
    } cases[] = {
        {{browser.id}, "Browser"},
        {{shop.id}, "bücher.de"},
        {{video.id}, "video.example"},  // a grouped site
        {{group.id}, "Streaming"},
        {{}, "Selected: 0"},
        {{news.id, shop.id}, "Selected: 2"},
        {{Uuid::random()}, "Selected: 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(model->list().itemsTitle(c.ids), c.title);
}

TEST_F(ListTest, Reordering) {
    QSignalSpy changes(model.get(), &AppModel::profileChanged);
    const auto requests = harness.engine->requests.size();
    model->list().moveItem(browser.id, news.id);  // another kind: nothing
    model->list().moveItem(news.id, news.id);
    model->list().moveItem(Uuid::random(), news.id);
    EXPECT_EQ(changes.count(), 0);
    harness.scheduler.advance(1.0);
    EXPECT_EQ(harness.engine->requests.size(), requests);

    model->list().moveItem(browser.id, player.id);  // downwards: after the target
    EXPECT_EQ(model->profile().routes[2].id, browser.id);
    model->list().moveItem(music.id, news.id);      // grouped sites move in the whole list
    EXPECT_EQ(model->profile().sites.front().id, music.id);
    EXPECT_EQ(model->profile().groups.front().mode, AppMode::direct);  // the group follows its new first site
    EXPECT_EQ(saved()->sites.front().id, music.id);
}

TEST_F(ListTest, FlashClearsAfterItsOwnTime) {
    model->list().flash(news.id);
    harness.scheduler.advance(1.0);
    model->list().flash(shop.id);
    harness.scheduler.advance(0.5);  // the first highlight's time is up, but another line is highlighted
    EXPECT_EQ(model->flashed(), shop.id);
    harness.scheduler.advance(1.0);
    EXPECT_FALSE(model->flashed());
}

}  // namespace
}  // namespace vorlane::testing
