// The runner of background work: jobs away from the main thread in order, what follows them back
// on it, and nothing of it once the runner is gone; the latest waiting job of a key; and the
// look taken on it one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "app/services/RepeatedLook.h"
#include "app/services/WorkerThread.h"
#include "app/testing/Fakes.h"
#include "app/testing/WaitFor.h"

namespace vorlane {
namespace {

using testing::waitFor;

TEST(WorkerThread, JobsAwayThenWhatFollowsOnTheOwnersThread) {
    WorkerThread work("test work");
    std::vector<int> followed;
    std::vector<std::thread::id> ranOn;
    std::vector<std::thread::id> followedOn;
    for (int i = 0; i < 3; ++i) {
        work.post([i, &ranOn, &followed, &followedOn]() -> std::function<void()> {
            ranOn.push_back(std::this_thread::get_id());
            return [i, &followed, &followedOn] {
                followed.push_back(i);
                followedOn.push_back(std::this_thread::get_id());
            };
        });
    }
    EXPECT_TRUE(waitFor([&] { return followed.size() == 3; }, 2000));
    EXPECT_EQ(followed, (std::vector<int>{0, 1, 2}));
    for (const auto id : ranOn) EXPECT_NE(id, std::this_thread::get_id());
    for (const auto id : followedOn) EXPECT_EQ(id, std::this_thread::get_id());
    work.post([] { return std::function<void()>(); });  // nothing to follow
}

TEST(WorkerThread, WhatFollowsIsDroppedWhenItsOwnerIsGone) {
    std::promise<void> ran;
    int followed = 0;
    {
        WorkerThread work("test work");
        work.post([&ran, &followed]() -> std::function<void()> {
            ran.set_value();
            return [&followed] { ++followed; };
        });
        ran.get_future().wait();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(followed, 0);
}

// Writes that must not be lost are all made before the runner ends, those not begun too.
TEST(WorkerThread, WaitingWritesAreMadeBeforeItEnds) {
    std::atomic<int> ran = 0;
    {
        WorkerThread work("test work", WorkerThread::AtEnd::finishWaiting);
        for (int i = 0; i < 3; ++i) {
            work.post([&ran]() -> std::function<void()> {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ++ran;
                return {};
            });
        }
    }
    EXPECT_EQ(ran, 3);
}

// While the worker is held inside one job, jobs of one key replace each other in the place of
// the first; those of another key keep theirs.
TEST(WorkerThread, AWaitingJobIsReplacedByTheLatestOfItsKey) {
    WorkerThread work("test work");
    std::promise<void> entered;
    std::promise<void> release;
    auto held = release.get_future().share();
    work.post([&entered, held]() -> std::function<void()> {
        entered.set_value();
        held.wait();
        return {};
    });
    entered.get_future().wait();
    std::vector<std::string> ran;  // written by the worker, read after the flush
    for (const std::string name : {"a1", "b", "a2", "a3"}) {
        work.postLatest(name.substr(0, 1), [&ran, name]() -> std::function<void()> {
            ran.push_back(name);
            return {};
        });
    }
    release.set_value();
    work.flush();
    EXPECT_EQ(ran, (std::vector<std::string>{"a3", "b"}));
}

TEST(RepeatedLook, OneLookAtATimeAndOneMoreForAllThatCameMeanwhile) {
    testing::HeldWork work;
    int looks = 0;
    std::vector<int> found;
    std::vector<bool> anotherFollows;
    std::unique_ptr<RepeatedLook<int>> look;
    look = std::make_unique<RepeatedLook<int>>(
        work, [&looks] { return ++looks; },
        [&](int n) {
            found.push_back(n);
            anotherFollows.push_back(look->busy());
        });
    look->request();
    look->request();
    look->request();
    EXPECT_EQ(work.held.size(), 1u) << "one at a time";
    work.runAll();
    EXPECT_EQ(found, (std::vector<int>{1, 2})) << "one more look for the two requests that came meanwhile";
    EXPECT_EQ(anotherFollows, (std::vector<bool>{true, false}));
    look->request();
    look.reset();
    work.runAll();
    EXPECT_EQ(found.size(), 2u) << "nothing is handed to an owner that is gone";
}

}  // namespace
}  // namespace vorlane
