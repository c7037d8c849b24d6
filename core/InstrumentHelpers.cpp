/*
 * Hands an exit code to the data manager's emitQuit; QuitProgram uses 0.
 */
#include "InstrumentHelpers.h"

#include "DataManager.h"

void ExitProgram(int32_t code)
{
    DataManager::Instance()->emitQuit(code);
}

void QuitProgram()
{
    ExitProgram(0);
}
