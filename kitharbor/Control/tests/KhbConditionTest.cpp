// The wait primitives of the front end.
#include "kitharbor/Control/KhbCondition.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(KhbSemaphore, IsABinarySemaphore) {
    KhbSemaphore never;
    EXPECT_EQ(never.Wait(), -1) << "a semaphore that was never created cannot be waited on";
    EXPECT_EQ(never.Release(), -1);
    KhbSemaphore lock;
    ASSERT_EQ(lock.Create(), 0);
    EXPECT_EQ(lock.Release(), -1) << "a free semaphore cannot be released above its maximum";
    EXPECT_EQ(lock.Wait(), 0);
    EXPECT_EQ(lock.Release(), 0);
    // Taken on one thread, released on another: what the condition's wait relies on.
    EXPECT_EQ(lock.Wait(), 0);
    std::thread other([&] { EXPECT_EQ(lock.Release(), 0); });
    other.join();
    EXPECT_EQ(lock.Wait(), 0);
    EXPECT_EQ(lock.Release(), 0);
}

TEST(KhbCondition, SignalWithoutWaiterLeavesNothingBehind) {
    KhbCondition condition;
    ASSERT_EQ(condition.Init(), 0);
    KhbSemaphore lock;
    ASSERT_EQ(lock.Create(), 0);
    EXPECT_EQ(condition.Signal(), -1);
    ASSERT_EQ(lock.Wait(), 0);
    EXPECT_EQ(condition.Wait(lock, 0), 1) << "the earlier signal must not wake a later wait";
    EXPECT_EQ(lock.Release(), 0) << "the caller holds its semaphore again after the time-out";
    EXPECT_EQ(condition.WaiterCount(), 0);
}

TEST(KhbCondition, TimedOutWaitRestoresTheCallersState) {
    KhbCondition condition;
    ASSERT_EQ(condition.Init(), 0);
    KhbSemaphore lock;
    ASSERT_EQ(lock.Create(), 0);
    ASSERT_EQ(lock.Wait(), 0);
    EXPECT_EQ(condition.Wait(lock, 0), 1);
    EXPECT_EQ(condition.WaiterCount(), 0);
    EXPECT_EQ(lock.Release(), 0) << "held again on return";
    EXPECT_EQ(lock.Release(), -1) << "and held only once";
}

TEST(KhbCondition, SignalWakesTheWaiterWhichHoldsItsSemaphoreAgain) {
    KhbCondition condition;
    ASSERT_EQ(condition.Init(), 0);
    KhbSemaphore lock;
    ASSERT_EQ(lock.Create(), 0);
    int result = -2;
    bool heldAfterWake = false;
    std::thread waiter([&] {
        lock.Wait();
        result = condition.Wait(lock, -1);
        heldAfterWake = lock.Release() == 0;
    });
    // The waiter has released the lock once it waits: taking it here proves it is inside Wait.
    while (condition.WaiterCount() == 0)
        std::this_thread::yield();
    ASSERT_EQ(lock.Wait(), 0);
    EXPECT_EQ(condition.Signal(), 0);
    EXPECT_EQ(lock.Release(), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(heldAfterWake);
    EXPECT_EQ(condition.WaiterCount(), 0);
}

}  // namespace
