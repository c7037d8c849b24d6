// The staging lock taken and let go by many at once: never two holders, and
// a taker that meets a holder letting go either holds the lock or finds it
// busy, never another failure.

#include "host/StagingLock.h"
#include "support/TempRoot.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(StagingLockTest, OneHolderAtATimeWhileHoldersLetGoAndTakersCome)
{
    const QString folder = TempRoot::Path() + QStringLiteral("/.root.provisioning");
    const QString path = folder + QStringLiteral("/lock");
    constexpr int TAKERS = 8;
    constexpr int TRIES = 3000;
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int> held{0};
    std::atomic<int> busy{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < TAKERS; ++t)
        takers.emplace_back(
            [&]
            {
                for (int i = 0; i < TRIES; ++i)
                {
                    StagingLock lock(path);
                    if (lock.Held())
                    {
                        const int now = ++holders;
                        int seen = most.load();
                        while (now > seen && !most.compare_exchange_weak(seen, now))
                        {
                        }
                        ++held;
                        std::this_thread::yield();
                        --holders;
                        lock.Release();
                    }
                    else if (lock.Busy())
                        ++busy;
                    else if (++failed == 1)
                        ADD_FAILURE() << lock.Error().toStdString();
                }
            });
    for (std::thread& taker : takers)
        taker.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(held.load(), 0);
    EXPECT_EQ(held.load() + busy.load(), TAKERS * TRIES);
    // The last holder took the file and its folder with it.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(StagingLockTest, AHeldLockIsBusyForOthersAndFreeOnceLetGo)
{
    const QString path = TempRoot::Path() + QStringLiteral("/.unit.provisioning/lock");
    StagingLock first(path);
    ASSERT_TRUE(first.Held()) << first.Error().toStdString();
    {
        StagingLock second(path);
        EXPECT_FALSE(second.Held());
        EXPECT_TRUE(second.Busy());
    }
    // A taker gone without letting go (its destructor) leaves the holder's file.
    EXPECT_TRUE(QFileInfo::exists(path));
    first.Release();
    EXPECT_FALSE(QFileInfo::exists(path));
    StagingLock third(path);
    EXPECT_TRUE(third.Held());
}
