#include "base/Singleton.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> g_live{0};

struct Thing
{
    Thing() { ++g_live; }
    ~Thing() { --g_live; }
};

class Singleton : public ::testing::Test
{
protected:
    void SetUp() override { g_live = 0; }

    // Runs `call` on several threads at once; returns what each got, nullptr where it threw.
    template <typename Call> std::vector<Thing*> OnManyThreads(Call call)
    {
        std::vector<Thing*> got(THREADS, nullptr);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back(
                [&, i]
                {
                    while (!go)
                        std::this_thread::yield();
                    try
                    {
                        got[i] = call();
                    }
                    catch (STATUS_T)
                    {
                    }
                });
        go = true;
        for (std::thread& t : threads)
            t.join();
        return got;
    }

    // A build held open so that the other threads arrive while it runs.
    static Thing* SlowBuild()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return new Thing;
    }

    // Every thread asks the lazy slot at once; the builds are counted and,
    // when asked, the first one throws.
    std::vector<Thing*> LazyOnManyThreads(LazySingleton<Thing>& slot, bool failFirst)
    {
        return OnManyThreads(
            [&]
            {
                return slot.Get(
                    [&]
                    {
                        Thing* thing = SlowBuild();
                        if (m_Builds++ == 0 && failFirst)
                        {
                            delete thing;
                            throw STATUS_FAILED_TO_INIT;
                        }
                        return thing;
                    });
            });
    }

    static constexpr int THREADS = 8;
    std::atomic<int> m_Builds{0};
};

TEST_F(Singleton, LazyConcurrentFirstCallsBuildOnce)
{
    LazySingleton<Thing> slot;
    const std::vector<Thing*> got = LazyOnManyThreads(slot, false);
    EXPECT_EQ(m_Builds.load(), 1);
    EXPECT_EQ(std::set<Thing*>(got.begin(), got.end()), std::set<Thing*>{slot.Existing()});
    EXPECT_NE(slot.Existing(), nullptr);
    delete slot.Existing();
}

// The first build throws while the others wait: its caller gets the status,
// nothing is published, and one of the waiting calls builds again.
TEST_F(Singleton, LazyFailedBuildIsRetriedByTheNextCall)
{
    LazySingleton<Thing> slot;
    const std::vector<Thing*> got = LazyOnManyThreads(slot, true);
    EXPECT_EQ(m_Builds.load(), 2);
    std::multiset<Thing*> answers(got.begin(), got.end());
    EXPECT_EQ(answers.count(nullptr), 1u);
    EXPECT_EQ(answers.count(slot.Existing()), size_t(THREADS - 1));
    EXPECT_EQ(g_live.load(), 1);
    delete slot.Existing();
}

TEST_F(Singleton, PublishedIsFoundByACallFromItsFinish)
{
    PublishedSingleton<Thing> slot;
    int builds = 0;
    Thing* fromFinish = nullptr;
    std::function<Thing*()> instance = [&]
    {
        return slot.Get(
            [&]
            {
                ++builds;
                return new Thing;
            },
            [&](Thing*) { fromFinish = instance(); });
    };
    Thing* thing = instance();
    EXPECT_EQ(fromFinish, thing);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(instance(), thing);
    delete thing;
}

TEST_F(Singleton, PublishedFailedBuildLeavesNothingAndIsRetried)
{
    PublishedSingleton<Thing> slot;
    bool fail = true;
    int finishes = 0;
    auto instance = [&]
    {
        return slot.Get(
            [&]
            {
                if (fail)
                    throw STATUS_FAILED_TO_INIT;
                return new Thing;
            },
            [&](Thing*) { ++finishes; });
    };
    EXPECT_THROW(instance(), STATUS_T);
    EXPECT_EQ(slot.Existing(), nullptr);
    fail = false;
    Thing* thing = instance();
    EXPECT_NE(thing, nullptr);
    EXPECT_EQ(finishes, 1);
    delete thing;
}

// Every caller gets the published object; the copies that lost are deleted
// and never finished.
TEST_F(Singleton, PublishedConcurrentFirstCallsShareOneObject)
{
    PublishedSingleton<Thing> slot;
    std::atomic<int> finishes{0};
    const std::vector<Thing*> got =
        OnManyThreads([&] { return slot.Get(SlowBuild, [&](Thing*) { ++finishes; }); });
    EXPECT_EQ(std::set<Thing*>(got.begin(), got.end()), std::set<Thing*>{slot.Existing()});
    EXPECT_EQ(finishes.load(), 1);
    EXPECT_EQ(g_live.load(), 1);
    delete slot.Existing();
}
} // namespace
