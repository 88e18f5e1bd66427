// The runner of background work: jobs away from the main thread in order, what follows them back
// on it, and nothing of it once the runner is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/services/WorkerThread.h"

namespace vorlane {
namespace {

template <class Done>
bool turnUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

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
    EXPECT_TRUE(turnUntil([&] { return followed.size() == 3; }));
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

}  // namespace
}  // namespace vorlane
