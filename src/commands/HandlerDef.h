#pragma once

// One row of the command table and the calling convention of its handler.

#include "base/Instrument.h"
#include "protocol/SCP.h"

// A command handler: takes the command packet and returns the response packet.
typedef SCP (*CmdHandlerFunc)(SCP packet);

typedef struct _HandlerDef
{
    const char* noun;
    const char* verb; // "*" marks the noun's default row
    CmdHandlerFunc cmd;
    eAccessLevel access;
    bool lowPowerEnabled;
} HandlerDef;
