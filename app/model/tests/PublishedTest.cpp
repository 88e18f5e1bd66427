// A published value's observers: any number, in the order they were added, each before the
// value's signal, each until it is removed or its context is gone.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QObject>

#include "app/model/Published.h"

namespace vorlane::testing {
namespace {

// An owner that notes its signal among the observers' runs.
struct Owner {
    std::vector<std::string> heard;
    void changed() { heard.push_back("signal"); }
    Published<Owner, int> value{this, &Owner::changed};
};

TEST(PublishedObservers, EveryObserverRunsInTurnBeforeTheSignal) {
    Owner owner;
    QObject first, second;
    owner.value.addObserver(&first, [&owner] { owner.heard.push_back("first " + std::to_string(owner.value())); });
    // A second observer is one more, not a replacement of the first.
    owner.value.addObserver(&second, [&owner] { owner.heard.push_back("second " + std::to_string(owner.value())); });
    owner.value.set(1);
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"first 1", "second 1", "signal"}));
}

TEST(PublishedObservers, AnObserverEndsWithItsContextOrWhenRemoved) {
    Owner owner;
    QObject kept;
    auto ending = std::make_unique<QObject>();
    QObject removed;
    owner.value.addObserver(&kept, [&owner] { owner.heard.push_back("kept"); });
    owner.value.addObserver(ending.get(), [&owner] { owner.heard.push_back("ending"); });
    const auto id = owner.value.addObserver(&removed, [&owner] { owner.heard.push_back("removed"); });
    owner.value.set(1);
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"kept", "ending", "removed", "signal"}));

    owner.heard.clear();
    ending.reset();
    owner.value.removeObserver(id);
    owner.value.set(2);
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"kept", "signal"}));
}

// What an observer does to the others while it runs: one whose context it ends does not run; one
// it adds, or removes (itself included), takes part from the next change on.
TEST(PublishedObservers, ChangesMadeByAnObserverCountFromTheNextChange) {
    Owner owner;
    QObject context;
    auto ended = std::make_unique<QObject>();
    Published<Owner, int>::ObserverID self = 0;
    self = owner.value.addObserver(&context, [&] {
        owner.heard.push_back("once");
        ended.reset();
        owner.value.removeObserver(self);
        owner.value.addObserver(&context, [&owner] { owner.heard.push_back("added"); });
    });
    owner.value.addObserver(ended.get(), [&owner] { owner.heard.push_back("ended"); });
    owner.value.set(1);
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"once", "signal"}));

    owner.heard.clear();
    owner.value.set(2);
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"added", "signal"}));
}

}  // namespace
}  // namespace vorlane::testing
