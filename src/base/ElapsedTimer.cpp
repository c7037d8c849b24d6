/*
 * Measures elapsed milliseconds from a stored start value, reading a replaceable source or, when
 * none is set, the steady clock.
 */
#include "ElapsedTimer.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<ElapsedTimer::Source> s_Source{nullptr};
} // namespace

void ElapsedTimer::SetSource(Source source)
{
    s_Source.store(source);
}

int64_t ElapsedTimer::NowMs()
{
    if (const Source source = s_Source.load())
        return source();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t ElapsedTimer::restart()
{
    // One reading ends the old interval and starts the new one, so no time falls between them.
    const int64_t now = NowMs();
    const int64_t before = isValid() ? now - m_StartMs : 0;
    m_StartMs = now;
    return before;
}

int64_t ElapsedTimer::elapsed() const
{
    return isValid() ? NowMs() - m_StartMs : 0;
}
