#pragma once

// The EEPROM commands: raw access to the configuration EEPROM.

#include "HandlerDef.h"

SCP CmdHandler_EEPROM_Read(SCP packet);
SCP CmdHandler_EEPROM_Write(SCP packet);

// Puts the rows of the EEPROM noun into the command table.
void RegisterEEPROMCommands();
