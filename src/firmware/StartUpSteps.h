#pragma once

// Start-up's wiring across the layers: the firmware's steps in order, the
// order it stops in, and the wiring that test fixtures share with it (they
// call these functions, never a copy of them).

#include "identity/Encryption.h"

namespace StartUp
{
// Before anything runs: the queued-signal types of every layer, and the
// registration points that let a lower layer reach a higher one.
void WireLayers();

// The instrument's identity as the firmware knows it: the serial-number
// store, or null when it cannot load.
InstrumentIdentity* SerialNumsIdentity();

// The cipher layer, with its frame key taken from `identity`.
void StartCipherLayer(InstrumentIdentityProvider identity = &SerialNumsIdentity);

// The script manager: its parser, engine and operations, on the operation
// thread, sending its scripts' commands to the dispatcher.
void StartScriptManager();

// The boot: every start-up step in order, each guarded, then the wiring of
// the running process.
void Boot();

// After the event loop: what holds on to a thread lets go, then the threads stop.
void Shutdown(int exitCode);
} // namespace StartUp
