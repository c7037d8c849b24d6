#pragma once

// Provisioning a unit of the simulated instrument, as `zelsim provision`
// does it: the simulated factory's data on the root, then, on the unit
// running there, the camera calibrations that make the slider's references
// (the regions with the trap under the measuring port, both positions'
// references with the slider at CAL). Afterwards CALWHITE, CALSIDESENSOR and
// MEAS RUN need no FORCE.

#include "ZelTestClient.h"

#include <QString>
#include <functional>

namespace Provisioning
{
// The file that marks a root as provisioned, written last.
QString MarkerPath(const QString& root);

// The slider's references made on a running unit through `client` and the
// board's control socket at `controlSocket`; an empty text, or what failed.
// `say` hears each step.
QString MakeSliderReferences(ZelTestClient& client, const QString& controlSocket,
                             const std::function<void(const QString&)>& say = {});

// The whole provisioning of `root`: the factory data, then the firmware
// `firmware` started there on a free port for the slider's references and
// stopped again, then the marker. An empty text, or what failed.
QString Provision(const QString& root, const QString& firmware,
                  const std::function<void(const QString&)>& say = {});
} // namespace Provisioning
