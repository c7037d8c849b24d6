#include "SimWorldClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A sleeper's longest host wait while the clock stands at a hold (a let-go
// hold wakes it at once).
constexpr double STANDING_WAIT_US = 100000;
} // namespace

constexpr int64_t SimWorldClock::PATIENCE_HOST_US;

struct SimWorldClock::Token
{
    std::weak_ptr<SimWorldClock> clock;
    bool isHold = true;
    std::multiset<int64_t>::iterator hold;
    std::multimap<int64_t, Waker>::iterator due;

    ~Token()
    {
        if (const std::shared_ptr<SimWorldClock> owner = clock.lock())
            owner->Release(*this);
    }
};

SimWorldClock::SimWorldClock(double scale) : m_Scale(scale), m_Anchor(Clock::now()) {}

double SimWorldClock::EarliestDue() const
{
    for (const auto& due : m_Dues)
        if (due.second.sleep || m_Sleeping.find(due.second.thread) == m_Sleeping.end())
            // The host's patience in simulated time: the clock runs at its
            // scale until then.
            return static_cast<double>(due.first) + PATIENCE_HOST_US * std::max(m_Scale, 1.0);
    return std::numeric_limits<double>::infinity();
}

void SimWorldClock::Advance(Clock::time_point now)
{
    double hostUs = std::chrono::duration<double, std::micro>(now - m_Anchor).count();
    if (hostUs <= 0.0)
        return;
    m_Anchor = now;
    const double total = hostUs;
    const double start = m_SimUs;
    double value = m_SimUs;
    const double due = EarliestDue();
    if (value < due)
    {
        const double toDue = (due - value) / m_Scale;
        const double run = std::min(hostUs, toDue);
        value += run * m_Scale;
        hostUs -= run;
    }
    // Past a due tick: the instrument's own pace.
    value += hostUs * std::min(m_Scale, 1.0);
    if (!m_Holds.empty() && value > static_cast<double>(*m_Holds.begin()))
        value = std::max(static_cast<double>(*m_Holds.begin()), start);
    m_HeldUs += total * m_Scale - (value - start);
    m_SimUs = value;
}

int64_t SimWorldClock::NowUs()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Advance(Clock::now());
    return static_cast<int64_t>(m_SimUs);
}

double SimWorldClock::Scale()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scale;
}

void SimWorldClock::SetScale(double scale)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Advance(Clock::now());
        m_Scale = scale;
    }
    m_Changed.notify_all();
}

SimWorldClock::Hold SimWorldClock::HoldAt(int64_t simUs)
{
    auto token = std::make_shared<Token>();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Advance(Clock::now());
        token->hold = m_Holds.insert(simUs);
    }
    token->clock = weak_from_this();
    m_Changed.notify_all();
    return token;
}

SimWorldClock::Hold SimWorldClock::Due(int64_t simUs)
{
    auto token = std::make_shared<Token>();
    token->isHold = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Advance(Clock::now());
        token->due = m_Dues.emplace(simUs, Waker{std::this_thread::get_id(), false});
    }
    token->clock = weak_from_this();
    // No sleeper is woken: a due can only slow the clock, and a sleeper that
    // wakes before its instant on the slower clock sleeps on.
    return token;
}

void SimWorldClock::Release(const Token& token)
{
    bool faster = token.isHold;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Up to now under the rules that held until now.
        Advance(Clock::now());
        if (token.isHold)
            m_Holds.erase(token.hold);
        else
        {
            const double paced = EarliestDue();
            m_Dues.erase(token.due);
            // Only a due that held the clock at the pace changes a
            // sleeper's host wait (most are let go within the patience).
            faster = m_SimUs >= paced && EarliestDue() != paced;
        }
    }
    if (faster)
        m_Changed.notify_all();
}

int64_t SimWorldClock::SleepUntil(int64_t simUs)
{
    return Sleep(simUs, false);
}

int64_t SimWorldClock::SleepFor(int64_t simUs)
{
    return Sleep(simUs, true);
}

int64_t SimWorldClock::Sleep(int64_t simUs, bool relative)
{
    const std::thread::id self = std::this_thread::get_id();
    // Declared before the lock: let go after it.
    auto token = std::make_shared<Token>();
    token->isHold = false;
    std::unique_lock<std::mutex> lock(m_Mutex);
    Advance(Clock::now());
    const int64_t target = relative ? static_cast<int64_t>(m_SimUs) + std::max<int64_t>(simUs, 0) : simUs;
    token->due = m_Dues.emplace(target, Waker{self, true});
    token->clock = weak_from_this();
    // From here the thread's own ticks do not count (the clock is carried
    // forward first under the rules so far).
    ++m_Sleeping[self];
    while (m_SimUs < static_cast<double>(target))
    {
        // The host time the clock takes there at the pace in force; a hold
        // or a due wake before it wakes the sleeper again when let go (and
        // one the clock stands at is waited out, not polled).
        const bool standing = !m_Holds.empty() && m_SimUs >= static_cast<double>(*m_Holds.begin());
        const double rate = m_SimUs >= EarliestDue() ? std::min(m_Scale, 1.0) : m_Scale;
        const double hostUs =
            standing ? STANDING_WAIT_US : std::ceil((static_cast<double>(target) - m_SimUs) / rate);
        m_Changed.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(std::min(hostUs, 1e9)) + 1));
        Advance(Clock::now());
    }
    const int64_t late = static_cast<int64_t>(m_SimUs) - target;
    Advance(Clock::now());
    if (--m_Sleeping[self] == 0)
        m_Sleeping.erase(self);
    return late;
}

int64_t SimWorldClock::HeldUs()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Advance(Clock::now());
    return static_cast<int64_t>(m_HeldUs);
}
