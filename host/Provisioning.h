#pragma once

// Provisioning a unit of the simulated instrument, as `zelsim provision`
// does it: the simulated factory's data on the root, then, on the unit
// running there, the camera calibrations that make the slider's references
// (the regions with the trap under the measuring port, both positions'
// references with the slider at CAL). Afterwards CALWHITE, CALSIDESENSOR and
// MEAS RUN need no FORCE.

#include "host/client/CommandClient.h"

#include <QString>
#include <functional>

namespace Provisioning
{
// The file that marks a root as provisioned, written last.
QString MarkerPath(const QString& root);

// The slider's references made on a running unit through `client` and the
// board's control socket at `controlSocket`; an empty text, or what failed.
// `say` hears each step.
QString MakeSliderReferences(CommandClient& client, const QString& controlSocket,
                             const std::function<void(const QString&)>& say = {});

// Where `root`'s next unit is built: a folder beside it, ".<name>.provisioning",
// holding the lock of the provisioning that runs ("lock") and the unit it
// builds ("root"); it goes when the provisioning ends, a SIGTERM or SIGINT
// included. A killed provisioning leaves what it built there until the next
// provisioning of the root clears it.
QString StagingFolder(const QString& root);

// True when a firmware runs on `root`: its simulated board's control socket answers.
bool FirmwareRunsOn(const QString& root);

// The whole provisioning of `root`, all or nothing: a copy of the root (when
// there is one) in the staging folder, the factory data on it, then the
// firmware `firmware` started there on a free port for the slider's
// references and stopped again, then the marker; the copy then takes the
// root's place in one rename. Refused while a firmware runs on the root or
// another provisioning of it runs, and when the root is a mount point. An
// empty text, or what failed. While it runs, a SIGTERM or SIGINT (unless
// ignored from the start) kills the firmware it started, removes the staging
// folder and ends the process by that signal; call it from the thread that
// is to write the stage (the main thread: the firmware ends with it).
QString Provision(const QString& root, const QString& firmware,
                  const std::function<void(const QString&)>& say = {});
} // namespace Provisioning
