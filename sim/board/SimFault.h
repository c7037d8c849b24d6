#pragma once

// One device's injected fault: missing altogether, or transfers failing with an errno.

struct SimFault
{
    bool absent = false; // the device does not answer (node missing, or no acknowledge on a bus)
    int error = 0;       // errno of a failing transfer; 0 = transfers work
    int after = 0;       // transfers that still succeed before the failures start
    int count = 0;       // failing transfers before the fault clears itself; 0 = until cleared
};
