#pragma once

// A TCP port for a firmware process to listen on, claimed among the test
// processes and host tools that run side by side.

#include <QtGlobal>

namespace PortClaim
{
// A port no other claimant's firmware and no client socket can take while the
// claim holds: outside the kernel's ephemeral range, free now, and claimed by a
// lock on its file in /tmp held in `lockFd` (closing it ends the claim, as
// does the holder's end). 0 when none was found.
quint16 Claim(int* lockFd);
} // namespace PortClaim
