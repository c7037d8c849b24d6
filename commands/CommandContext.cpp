/*
 * Keeps a per-thread source id that a Scope replaces while it lives and restores when destroyed,
 * so scopes can nest.
 */
#include "CommandContext.h"

namespace
{
thread_local QUuid t_CurrentSource{};
}

namespace CommandContext
{
QUuid CurrentSource()
{
    return t_CurrentSource;
}

Scope::Scope(const QUuid& source) : m_Outer(t_CurrentSource)
{
    t_CurrentSource = source;
}

Scope::~Scope()
{
    t_CurrentSource = m_Outer;
}
} // namespace CommandContext
