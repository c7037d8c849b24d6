#pragma once

// What a handler may know of the command it serves beyond its packet: the
// source (connection) it came from. The dispatcher sets it around each
// command with a Scope; handlers key their per-source state by it.

#include <QUuid>

namespace CommandContext
{
// The entity id of the source whose command runs on this thread (null
// outside a command).
QUuid CurrentSource();

// A command that ends the process (the reset family) asks for it here instead
// of quitting itself: the dispatcher hands the request on with the response,
// so the host has its answer before the shutdown stops the transports.
void RequestQuitAfterAnswer();
// Whether the command running on this thread asked for it; clears the request.
bool TakeQuitAfterAnswer();

// Puts a source in force on this thread for its lifetime; scopes nest (a
// script's command runs inside the command that started the script).
class Scope
{
public:
    explicit Scope(const QUuid& source);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    QUuid m_Outer;
    bool m_OuterQuit;
};
} // namespace CommandContext
