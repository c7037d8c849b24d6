/*
 * Holds the running command's source and quit request per thread; a Scope swaps in fresh values
 * and its destructor restores the outer ones, so nested scopes must end in reverse order.
 */
#include "CommandContext.h"

namespace
{
thread_local QUuid t_CurrentSource{};
thread_local bool t_QuitAfterAnswer = false;
} // namespace

namespace CommandContext
{
QUuid CurrentSource()
{
    return t_CurrentSource;
}

void RequestQuitAfterAnswer()
{
    t_QuitAfterAnswer = true;
}

bool TakeQuitAfterAnswer()
{
    const bool requested = t_QuitAfterAnswer;
    t_QuitAfterAnswer = false;
    return requested;
}

Scope::Scope(const QUuid& source) : m_Outer(t_CurrentSource), m_OuterQuit(t_QuitAfterAnswer)
{
    t_CurrentSource = source;
    t_QuitAfterAnswer = false;
}

Scope::~Scope()
{
    t_CurrentSource = m_Outer;
    // An inner request not yet taken is dropped here.
    t_QuitAfterAnswer = m_OuterQuit;
}
} // namespace CommandContext
