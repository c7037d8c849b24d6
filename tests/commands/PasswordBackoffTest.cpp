#include "commands/PasswordBackoff.h"

#include <gtest/gtest.h>

namespace
{
PasswordBackoff::Settings Short()
{
    PasswordBackoff::Settings s;
    s.m_FreeAttempts = 3;
    s.m_FirstDelayMs = 100;
    s.m_MaxDelayMs = 1000;
    s.m_ChecksPerSecond = 5;
    return s;
}
} // namespace

TEST(PasswordBackoff, DelayStartsAfterTheFreeAttemptsAndDoublesToItsCap)
{
    PasswordBackoff b(Short());
    const QUuid a = QUuid::createUuid();
    int64_t t = 0;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(b.MayCheck(a, t)) << i;
        b.Failed(a, t);
    }
    // Each further wrong password, checked once its delay is over, doubles the delay.
    const int64_t delays[] = {100, 200, 400, 800, 1000, 1000};
    for (int64_t delay : delays)
    {
        EXPECT_FALSE(b.MayCheck(a, t)) << delay;
        EXPECT_FALSE(b.MayCheck(a, t + delay - 1)) << delay;
        t += delay;
        ASSERT_TRUE(b.MayCheck(a, t)) << delay;
        b.Failed(a, t);
    }
    // The right password ends it.
    t += 1000;
    ASSERT_TRUE(b.MayCheck(a, t));
    b.Succeeded(a);
    EXPECT_TRUE(b.MayCheck(a, t));
}

TEST(PasswordBackoff, SourcesAreApartButShareTheInstrumentsBudget)
{
    PasswordBackoff b(Short());
    const QUuid a = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    for (int i = 0; i < 3; ++i)
        b.Failed(a, 0);
    EXPECT_FALSE(b.MayCheck(a, 0));
    EXPECT_TRUE(b.MayCheck(other, 0));
    // Five wrong passwords a second in all: fresh connections do not guess faster.
    b.Failed(other, 0);
    b.Failed(QUuid::createUuid(), 0);
    EXPECT_FALSE(b.MayCheck(QUuid::createUuid(), 0));
    EXPECT_FALSE(b.MayCheck(QUuid::createUuid(), 199));
    EXPECT_TRUE(b.MayCheck(QUuid::createUuid(), 200));
    // Right passwords do not spend the budget.
    for (int i = 0; i < 50; ++i)
    {
        const QUuid host = QUuid::createUuid();
        ASSERT_TRUE(b.MayCheck(host, 10000)) << i;
        b.Succeeded(host);
    }
    // A source that goes is forgotten.
    b.Forget(a);
    EXPECT_TRUE(b.MayCheck(a, 10000));
}
